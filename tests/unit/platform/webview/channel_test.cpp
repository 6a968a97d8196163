/*
 * Checks the channel that streams messages from native code to one page. Each send wraps a message
 * in an envelope with the next index and passes it, with the channel and page ids, to a
 * ChannelSink, and end() closes the sequence with a last envelope. Copies of a channel share the
 * sequence, and a PageLife shared with the page tells them when to stop. Numbering and delivery
 * have to act as one step, since the threaded test expects the envelopes to arrive in index order.
 */
#include "platform/webview/channel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <thread>

namespace qv::webview {
namespace {

// Stands in for the web view by storing what it is given. It has its own lock, as deliver runs on
// the sending thread. The id is fixed at 7, so a channel using this sink must be made with that
// id.
struct RecordingSink : ChannelSink {
  std::mutex mutex;
  std::vector<nlohmann::json> envelopes;
  std::vector<std::string> pages;
  void deliver(std::uint64_t id, const std::string& page, std::string envelope) override {
    std::lock_guard lock(mutex);
    EXPECT_EQ(id, 7u);
    pages.push_back(page);
    envelopes.push_back(nlohmann::json::parse(envelope));
  }
};

struct ChannelFixture : ::testing::Test {
  std::shared_ptr<PageLife> page = std::make_shared<PageLife>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  // Must stay below page and sink: members are set up in the order of declaration, and the channel
  // takes both pointers.
  Channel channel{7, "page-1", page, sink};
};

TEST_F(ChannelFixture, IndexesMessagesInSendingOrderAndEndsWithTheCount) {
  ASSERT_TRUE(channel.send({{"event", "Page"}, {"seq", 0}}));
  ASSERT_TRUE(channel.send_json_text(R"({"event":"Page","seq":1})"));
  ASSERT_TRUE(channel.end());
  ASSERT_EQ(sink->envelopes.size(), 3u);
  EXPECT_EQ(sink->envelopes[0], nlohmann::json::parse(R"({"index":0,"message":{"event":"Page","seq":0}})"));
  EXPECT_EQ(sink->envelopes[1], nlohmann::json::parse(R"({"index":1,"message":{"event":"Page","seq":1}})"));
  // The end mark uses the next free index, which equals the number of messages before it: after 0
  // and 1 it is 2. From this the page can tell whether some are still missing.
  EXPECT_EQ(sink->envelopes[2], nlohmann::json::parse(R"({"index":2,"end":true})"));
  EXPECT_EQ(sink->pages, (std::vector<std::string>{"page-1", "page-1", "page-1"}));
}

TEST_F(ChannelFixture, FailsAfterTheEndMarkAndOnceThePageIsGone) {
  const Channel copy = channel;  // copies share one sequence
  ASSERT_TRUE(copy.send(nlohmann::json::object()));
  page->end();
  EXPECT_EQ(channel.send(nlohmann::json::object()).error(), ChannelError::PageGone);
  EXPECT_EQ(channel.end().error(), ChannelError::PageGone);
  // Only the message sent before the page ended is there, so neither failed call reached the sink.
  EXPECT_EQ(sink->envelopes.size(), 1u);

  // The fixture's page has ended by now, so the Ended error needs a channel with a live page of
  // its own. Its sequence starts again at 0.
  auto live = std::make_shared<PageLife>();
  Channel other(7, "p", live, sink);
  ASSERT_TRUE(other.end());
  EXPECT_EQ(other.send(1).error(), ChannelError::Ended);
  EXPECT_EQ(other.end().error(), ChannelError::Ended);
  EXPECT_EQ(sink->envelopes.back(), nlohmann::json::parse(R"({"index":0,"end":true})"));
}

TEST_F(ChannelFixture, RefusesTextThatIsNotJson) {
  EXPECT_EQ(channel.send_json_text("{\"a\":").error(), ChannelError::NotJson);
  // The text starts with a valid value, 1, but the whole text has to parse. Otherwise the rest
  // would land as code in the delivery script.
  EXPECT_EQ(channel.send_json_text("1);alert(2").error(), ChannelError::NotJson);
  EXPECT_TRUE(sink->envelopes.empty());
}

TEST_F(ChannelFixture, ConcurrentSendersGetDistinctIndexesInDeliveryOrder) {
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([this, t] {
      // A failing ASSERT in here leaves just this lambda and not the test, so the count of 4 * 250
      // = 1000 below also catches a sender that stopped early.
      for (int i = 0; i < 250; ++i) ASSERT_TRUE(channel.send({{"t", t}, {"i", i}}));
    });
  }
  for (auto& s : senders) s.join();
  ASSERT_EQ(sink->envelopes.size(), 1000u);
  // Starting at -1 makes 0 the expected first number for each sender.
  std::vector<int> last(4, -1);
  for (std::size_t n = 0; n < sink->envelopes.size(); ++n) {
    const auto& e = sink->envelopes[n];
    EXPECT_EQ(e["index"], n);  // the sink sees indexes in order
    const int t = e["message"]["t"], i = e["message"]["i"];
    EXPECT_EQ(i, last[t] + 1);  // and each sender's messages in its own order
    last[t] = i;
  }
}

TEST(ChannelReference, Parsing) {
  // The first line of cases ends with the largest 64-bit value, and the last case is one more,
  // which must be refused and not wrap round to 0. The prefix has to match exactly, with digits
  // only after it.
  const std::pair<std::string_view, std::optional<std::uint64_t>> cases[] = {
      {"__CHANNEL__:1", 1},       {"__CHANNEL__:18446744073709551615", 18446744073709551615ull},
      {"__CHANNEL__:", std::nullopt}, {"__CHANNEL__:1a", std::nullopt},
      {"__CHANNEL__:-1", std::nullopt}, {"__channel__:1", std::nullopt},
      {"1", std::nullopt},        {" __CHANNEL__:1", std::nullopt},
      {"__CHANNEL__:18446744073709551616", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(parse_channel_reference(text), id) << text;
}

}  // namespace
}  // namespace qv::webview
