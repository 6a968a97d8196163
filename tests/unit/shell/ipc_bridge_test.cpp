/*
 * Turns a page's call into the form the command layer takes, answers it through the converted
 * reply handle and reads the text that reaches a capturing sink. The sink is shared with the
 * responder, so it outlives the call and can still be read after the call is gone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/webview/responder.h"
#include "shell/ipc_bridge.h"

namespace {

// Keeps the replies in a list rather than the last one, so a second answer would show. There is no
// lock, so delivery must happen on the test's own thread.
struct CapturingSink final : qv::webview::ReplySink {
  std::vector<std::string> replies;
  void deliver(std::string reply) override { replies.push_back(std::move(reply)); }
};

qv::webview::Invocation page_call(const std::shared_ptr<CapturingSink>& sink) {
  return qv::webview::Invocation{"app_info", "main", "quorvane://localhost",
                                 nlohmann::json{{"request", {{"k", 1}}}}, qv::webview::Responder("app_info", sink)};
}

TEST(IpcBridge, ReplyTextPassesThroughWithItsMemberOrder) {
  auto sink = std::make_shared<CapturingSink>();
  auto call = qv::shell::to_ipc_invocation(page_call(sink));
  EXPECT_EQ(call.command, "app_info");
  EXPECT_EQ(std::get<nlohmann::json>(call.body)["request"]["k"], 1);
  // The member order is the point: parsing into nlohmann::json and dumping again would sort alpha
  // before zeta.
  call.reply->resolve(R"({"zeta":1,"alpha":[true]})");
  // The call is already answered, so this rejection must add no second reply.
  call.reply->reject(R"("late")");
  ASSERT_EQ(sink->replies.size(), 1u);
  EXPECT_EQ(sink->replies[0], R"({"ok":{"zeta":1,"alpha":[true]}})");
}

TEST(IpcBridge, RejectionTextPassesThrough) {
  auto sink = std::make_shared<CapturingSink>();
  auto call = qv::shell::to_ipc_invocation(page_call(sink));
  call.reply->reject(R"({"kind":"Internal","message":"m"})");
  ASSERT_EQ(sink->replies.size(), 1u);
  EXPECT_EQ(sink->replies[0], R"({"err":{"kind":"Internal","message":"m"}})");
}

TEST(IpcBridge, ChannelOfACallWithoutAPageIsNone) {
  auto sink = std::make_shared<CapturingSink>();
  auto call = qv::shell::to_ipc_invocation(page_call(sink));
  EXPECT_EQ(call.open_channel("__CHANNEL__:7"), nullptr);
  EXPECT_EQ(call.open_channel("not a reference"), nullptr);
}

TEST(IpcBridge, ADroppedReplyStillAnswersTheCall) {
  auto sink = std::make_shared<CapturingSink>();
  { auto call = qv::shell::to_ipc_invocation(page_call(sink)); }
  // The block above ended the call with its reply unused, and destroying it has to send an error
  // so that the page is not left waiting.
  ASSERT_EQ(sink->replies.size(), 1u);
  EXPECT_EQ(sink->replies[0].rfind("{\"err\":", 0), 0u);
}

}  // namespace
