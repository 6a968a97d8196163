/*
 * Checks the JavaScript texts that connect a page to the native side. One builder fills a template
 * with the invoke key and the allowed origin, another makes the console forwarder, and two more
 * wrap a late reply or a channel message in a small call on the page's bridge object. The tests
 * only search and compare text and run no script, so a change of spacing or quoting in a template
 * can fail them.
 */
#include "platform/webview/bridge_script.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace qv::webview {
namespace {

// The search moves on by one character after each hit, so overlapping matches are counted too.
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

TEST(BridgeScript, CarriesTheKeyOnceForOurOriginOnly) {
  // The sample has characters that mean something in JavaScript or HTML but no "@", because the
  // last check takes an "@" in the script for an unfilled placeholder.
  const std::string key = "Hx.-:+=^!/*?&<>()[]{";
  const auto script = build_bridge_script({key, "quorvane://localhost"});
  EXPECT_EQ(count(script, "\"" + key + "\""), 1u);
  EXPECT_NE(script.find("invokeKey: \"" + key + "\""), std::string::npos);
  EXPECT_NE(script.find("location.origin !== \"quorvane://localhost\""), std::string::npos);
  EXPECT_NE(script.find("window.top !== window"), std::string::npos);
  EXPECT_NE(script.find("handlers[\"quorvaneIpc\"]"), std::string::npos);
  EXPECT_NE(script.find("Object.defineProperty(window, \"__QUORVANE_IPC__\""), std::string::npos);
  EXPECT_NE(script.find("os: \"linux\""), std::string::npos);
  EXPECT_NE(script.find("registerChannel"), std::string::npos);
  EXPECT_NE(script.find("unregisterChannel"), std::string::npos);
  EXPECT_EQ(script.find('@'), std::string::npos);  // every placeholder filled
}

TEST(BridgeScript, QuotesValuesSoTheyCannotBreakOut) {
  // The quotes in the key must come out as \" so that the string literal does not end there and
  // alert(1) stays text.
  const auto script = build_bridge_script({"k\"; alert(1); \"", "quorvane://localhost"});
  EXPECT_NE(script.find(R"(invokeKey: "k\"; alert(1); \"")"), std::string::npos);
}

TEST(BridgeScript, LateAnswersGoBackAsAQuotedTextForTheirCallNumber) {
  // The answer is handed over as a JS string the page parses as JSON, so no member name of it
  // ("__proto__") and no text in it ("</script>", a quote, a line separator) acts as code.
  const std::string reply = "{\"ok\":{\"__proto__\":\"x\\\"</script>\u2028\"}}";
  // The reply is already JSON and is dumped once more as a string, which gives a quoted and
  // escaped literal. The "if(b)" makes the call do nothing on a page without the bridge.
  EXPECT_EQ(reply_delivery_script(12, reply),
            "(function(){const b=window[\"__QUORVANE_IPC__\"];if(b)b.__answer(12," + nlohmann::json(reply).dump() + ");})();");
  const auto script = build_bridge_script({"k", "quorvane://localhost"});
  EXPECT_NE(script.find("__answer: answer"), std::string::npos);
  // A number is not the answer itself: the page hands it to answerOf, which ties it to the call
  // number of a later __answer.
  EXPECT_NE(script.find("typeof reply === 'number' ? answerOf(reply) : reply"), std::string::npos);
}

TEST(BridgeScript, DeliveryScriptAndConsoleForwarder) {
  // Unlike a reply, the envelope is put in as a bare JavaScript value, so it has to be valid JSON
  // before it gets here.
  EXPECT_EQ(channel_delivery_script(4, "ab12", R"({"index":0,"end":true})"),
            R"((function(){const b=window["__QUORVANE_IPC__"];if(b)b.__deliver(4,"ab12",{"index":0,"end":true});})();)");
  const auto console = build_console_forward_script("quorvane://localhost");
  EXPECT_NE(console.find("handlers[\"quorvaneConsole\"]"), std::string::npos);
  EXPECT_NE(console.find("securitypolicyviolation"), std::string::npos);
  EXPECT_EQ(console.find('@'), std::string::npos);
}

}  // namespace
}  // namespace qv::webview
