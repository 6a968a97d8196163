/*
 * Checks the path of a call from the page's message text to its handler and back. route_message
 * parses the text strictly, checks the key, looks up the command, asks the allow-list, and then
 * hands an Invocation to the registered handler or sends an error to the ReplySink. The handlers
 * here just store the invocation, so an admitted call shows up in received and a refused one as a
 * reply. The last tests use Responder directly: it lets one answer through and sends an error
 * itself if it is dropped without one.
 */
#include "platform/webview/ipc_router.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv::webview {
namespace {

struct ReplyRecorder : ReplySink {
  std::vector<std::string> replies;
  void deliver(std::string reply) override { replies.push_back(std::move(reply)); }
  // Returns the single reply. With none it records a failure and returns null, because front() on
  // an empty vector is undefined.
  nlohmann::json only() const {
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? nlohmann::json() : nlohmann::json::parse(replies.front());
  }
};

struct NullChannels : ChannelSink {
  std::vector<std::string> envelopes;
  void deliver(std::uint64_t, const std::string&, std::string envelope) override { envelopes.push_back(envelope); }
};

constexpr const char* kKey = "abcdeABCDE0123456789";

struct RouterFixture : ::testing::Test {
  // The list and the registry differ on purpose: listed_only is allowed here but gets no handler,
  // and not_listed gets a handler below but is not allowed. This lets the tests tell the two
  // refusals apart.
  IpcPolicy policy{InvokeKey::from_text(kKey),
                   AllowList{{{"echo", "main"}, {"stream", "main"}, {"listed_only", "main"}}, {"quorvane://localhost"}},
                   {}};
  std::vector<Invocation> received;
  std::shared_ptr<NullChannels> channels = std::make_shared<NullChannels>();

  RouterFixture() {
    // The handlers keep the invocation and never answer, so a null result from route means that
    // the call was admitted. They capture the fixture, which must outlive the policy's use.
    policy.commands.add("echo", [this](Invocation inv) { received.push_back(std::move(inv)); });
    policy.commands.add("stream", [this](Invocation inv) { received.push_back(std::move(inv)); });
    policy.commands.add("not_listed", [this](Invocation inv) { received.push_back(std::move(inv)); });
  }

  nlohmann::json route(const nlohmann::json& call, std::string origin = "quorvane://localhost",
                       std::string window = "main", bool main_view = true) {
    return route_text(call.dump(), std::move(origin), std::move(window), main_view);
  }

  // Takes raw text, so that tests can send what a json object cannot hold, such as repeated
  // members or trailing text.
  nlohmann::json route_text(const std::string& text, std::string origin = "quorvane://localhost",
                            std::string window = "main", bool main_view = true) {
    auto reply = std::make_shared<ReplyRecorder>();
    route_message(policy, IncomingMessage{text, window, main_view, origin, reply, std::make_shared<PageLife>(), channels});
    // Checked before only(), which would report a missing reply as a failure. Here no reply is a
    // normal result.
    return reply->replies.empty() ? nlohmann::json() : reply->only();
  }
};

TEST_F(RouterFixture, RefusalsCarryTheirTextsAndReachNoHandler) {
  struct Case {
    const char* name;
    nlohmann::json call;
    std::string origin;
    std::string window;
    bool main_view;
    std::string text;
  };
  const std::string own = "quorvane://localhost";
  // The registry is asked before the allow-list: "echo " from a foreign origin is reported as not
  // found and not as disallowed, while the registered not_listed gets the ACL text. Names are
  // compared exactly, so the trailing space makes an unknown command and shows up as two spaces in
  // the message.
  const Case cases[] = {
      {"no key", {{"cmd", "echo"}, {"body", nlohmann::json::object()}}, own, "main", true, invalid_key_text()},
      {"wrong key", {{"key", "abcdeABCDE0123456788"}, {"cmd", "echo"}}, own, "main", true, invalid_key_text()},
      {"key not a string", {{"key", 5}, {"cmd", "echo"}}, own, "main", true, invalid_key_text()},
      {"no command", {{"key", kKey}}, own, "main", true, invalid_message_text()},
      {"not in the allow-list", {{"key", kKey}, {"cmd", "not_listed"}}, own, "main", true,
       "Command not_listed not allowed by ACL"},
      {"another origin", {{"key", kKey}, {"cmd", "echo"}}, "http://127.0.0.1:8000", "main", true,
       "Command echo not allowed by ACL"},
      {"our scheme on another port", {{"key", kKey}, {"cmd", "echo"}}, "quorvane://localhost:99", "main", true,
       "Command echo not allowed by ACL"},
      {"another window", {{"key", kKey}, {"cmd", "echo"}}, own, "second", true, "Command echo not allowed by ACL"},
      {"not the main web view", {{"key", kKey}, {"cmd", "echo"}}, own, "main", false,
       "Command echo not allowed by ACL"},
      {"listed but not registered", {{"key", kKey}, {"cmd", "listed_only"}}, own, "main", true,
       "Command listed_only not found"},
      {"neither listed nor registered", {{"key", kKey}, {"cmd", "objects_List"}}, own, "main", true,
       "Command objects_List not found"},
      {"unknown, from another origin", {{"key", kKey}, {"cmd", "echo "}}, "http://127.0.0.1:8000", "main", true,
       "Command echo  not found"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route(c.call, c.origin, c.window, c.main_view), nlohmann::json({{"err", c.text}})) << c.name;
  }
  EXPECT_TRUE(received.empty());
}

TEST_F(RouterFixture, MalformedTextIsRefused) {
  auto reply = std::make_shared<ReplyRecorder>();
  // Page and channels are null here, so a text that does not parse has to be refused before either
  // is used.
  route_message(policy, IncomingMessage{"{not json", "main", true, "quorvane://localhost", reply, nullptr, nullptr});
  EXPECT_EQ(reply->only(), nlohmann::json({{"err", invalid_message_text()}}));
}

TEST_F(RouterFixture, TextIsReadStrictly) {
  // The object is left open, and each case below adds its own ending.
  const std::string call = std::string(R"({"key":")") + kKey + R"(","cmd":"echo")";
  // The brackets are balanced, so this is well-formed JSON that is just nested too deeply. It must
  // be refused by a limit, as following 100000 levels by recursion could use up the stack.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // A repeated top-level member is refused, because readers could differ on which of the two
  // counts. So is text after the closing brace, even if a zero byte divides it from a second whole
  // message.
  for (const std::string& text : std::initializer_list<std::string>{
           call + R"(,"cmd":"echo"})", call + R"(,"body":{},"body":{}})", call + R"(,"page":"a","page":"b"})",
           call + R"(,"body":{"request":)" + deep + "}}", call + R"(,"page":)" + deep + "}",
           call + "}" + std::string(1, '\0') + call + "}", call + "} x"}) {
    EXPECT_EQ(route_text(text), nlohmann::json({{"err", invalid_message_text()}})) << text.substr(0, 80);
  }
  EXPECT_TRUE(received.empty());
}

// A repeat inside the body does not stop the routing. The call still reaches its handler with
// argument_fault set, and the handler must look at it before using the argument.
TEST_F(RouterFixture, RepeatInsideAnArgumentIsHandedOnForTheCommandToRefuse) {
  const std::string call = std::string(R"({"key":")") + kKey + R"(","cmd":"echo","body":)";
  struct Case {
    std::string body;
    std::string key;
    std::string message;
  };
  // The key names the argument, and the message begins with the path inside it: the second "on"
  // within "s" gives s.on, and a member of the first array element gives [0].k. If the argument
  // itself is repeated, there is no path.
  const Case cases[] = {
      {R"({"request":{"a":1,"a":2}})", "request", "a: member appears more than once"},
      {R"({"request":{"s":{"on":true,"on":false}}})", "request", "s.on: member appears more than once"},
      {R"({"request":[{"k":1,"k":1}]})", "request", "[0].k: member appears more than once"},
      {R"({"request":1,"request":2})", "request", "member appears more than once"},
      {R"({"onEvent":"__CHANNEL__:1","onEvent":"__CHANNEL__:2"})", "onEvent", "member appears more than once"},
  };
  for (const Case& c : cases) {
    received.clear();
    EXPECT_TRUE(route_text(call + c.body + "}").is_null()) << c.body;
    ASSERT_EQ(received.size(), 1u) << c.body;
    ASSERT_TRUE(received[0].argument_fault.has_value()) << c.body;
    EXPECT_EQ(received[0].argument_fault->key, c.key);
    EXPECT_EQ(received[0].argument_fault->message, c.message);
  }
  received.clear();
  // The same name at two levels is no repeat, since names only have to be unique within one
  // object. The last brace in the text closes the call itself.
  route_text(call + R"({"request":{"a":1,"b":{"a":2}}}})");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].argument_fault.has_value());
}

TEST_F(RouterFixture, AdmittedCallReachesItsHandlerWithBodyAndAnswersOnce) {
  EXPECT_TRUE(route({{"key", kKey}, {"cmd", "echo"}, {"page", "p1"}, {"body", {{"request", {{"a", 1}}}}}}).is_null());
  ASSERT_EQ(received.size(), 1u);
  Invocation& inv = received.front();
  EXPECT_EQ(inv.command, "echo");
  EXPECT_EQ(inv.window_label, "main");
  EXPECT_EQ(inv.origin, "quorvane://localhost");
  // std::get throws if the body holds bytes, so this line also checks that the body arrived as
  // JSON.
  EXPECT_EQ(std::get<nlohmann::json>(inv.body), nlohmann::json({{"request", {{"a", 1}}}}));
}

TEST_F(RouterFixture, BytesPayloadAndMissingBody) {
  // Bytes travel as base64: AAEC is 0, 1, 2, and /w== is the single byte 255.
  route({{"key", kKey}, {"cmd", "echo"}, {"bytes", "AAEC/w=="}});
  route({{"key", kKey}, {"cmd", "echo"}});
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(received[0].body), (std::vector<std::uint8_t>{0, 1, 2, 255}));
  // A call with neither body nor bytes gets an empty object, so a handler need not treat that as a
  // special case.
  EXPECT_EQ(std::get<nlohmann::json>(received[1].body), nlohmann::json::object());
  // One base64 character carries six bits, too few for a byte, so the message counts as malformed.
  EXPECT_EQ(route({{"key", kKey}, {"cmd", "echo"}, {"bytes", "A"}}), nlohmann::json({{"err", invalid_message_text()}}));
}

TEST_F(RouterFixture, InvocationOpensChannelsBoundToTheCallingPage) {
  route({{"key", kKey}, {"cmd", "stream"}, {"page", "page-9"}, {"body", {{"onEvent", "__CHANNEL__:3"}}}});
  ASSERT_EQ(received.size(), 1u);
  // The bare number is refused: a channel opens only from the full reference with its prefix.
  EXPECT_FALSE(received[0].channel("3"));
  auto channel = received[0].channel("__CHANNEL__:3");
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->id(), 3u);
  ASSERT_TRUE(channel->send(nlohmann::json{{"event", "X"}}));
  // The message came out at the sink that was passed in with the call, numbered from 0.
  EXPECT_EQ(channels->envelopes, (std::vector<std::string>{R"({"index":0,"message":{"event":"X"}})"}));
}

TEST(Responder, AnswersExactlyOnceFromAnyThread) {
  auto reply = std::make_shared<ReplyRecorder>();
  {
    Responder responder("echo", reply);
    std::thread worker([&] { EXPECT_TRUE(responder.resolve({{"x", 1}})); });
    worker.join();
    // The first answer wins. A later one returns false and sends nothing, whichever thread it
    // comes from.
    EXPECT_FALSE(responder.reject(std::string("late")));
    EXPECT_FALSE(responder.resolve(2));
    EXPECT_TRUE(responder.answered());
  }
  // Read after the inner block so that the destructor has run too: if it sent its own error after
  // an answer, there would be two replies.
  EXPECT_EQ(reply->only(), nlohmann::json::parse(R"({"ok":{"x":1}})"));
}

TEST(Responder, RejectsWithAValueOrTextAndWhenDroppedUnanswered) {
  auto rejected = std::make_shared<ReplyRecorder>();
  Responder("c", rejected).reject(nlohmann::json{{"kind", "Internal"}, {"message", "m"}});
  EXPECT_EQ(rejected->only(), nlohmann::json::parse(R"({"err":{"kind":"Internal","message":"m"}})"));

  auto dropped = std::make_shared<ReplyRecorder>();
  { Responder unanswered("objects_list", dropped); }
  // Dropping the responder unanswered sends this text from the destructor, so the page is not left
  // waiting.
  EXPECT_EQ(dropped->only(), nlohmann::json({{"err", "command objects_list ended without an answer"}}));

  auto moved = std::make_shared<ReplyRecorder>();
  {
    Responder first("a", moved);
    // The duty to answer moves along. The emptied first must stay silent when it is destroyed, or
    // a second reply would be recorded.
    Responder second = std::move(first);
    // Null is a real answer and is sent as such, which keeps the destructor from sending its
    // error.
    second.resolve(nullptr);
  }
  EXPECT_EQ(moved->only(), nlohmann::json::parse(R"({"ok":null})"));
}

}  // namespace
}  // namespace qv::webview
