// The stateless steps of a sign-in: tokens, the PKCE challenge, the authorisation URL, the
// start-URL check, epoch milliseconds, the listener's verdicts and the age of flows.
#include <gtest/gtest.h>

#include "core/accounts/sso/sso_flow.h"
#include "core/accounts/sso/sso_loopback.h"
#include "core/accounts/sso/sso_pkce.h"
#include "platform/url/form_urlencoded.h"
#include "platform/url/url.h"

namespace qv::accounts {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

// 43 characters is the length of 32 bytes in base64url without padding. The two tokens must
// differ, so a constant result would fail.
TEST(SsoPkce, TokensAreFresh43CharacterUrlTokens) {
  auto a = random_url_token();
  auto b = random_url_token();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const std::string& t : {*a, *b}) {
    EXPECT_EQ(t.size(), 43u);
    EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos)
        << t;
  }
  // The sample of RFC 7636 appendix B.
  EXPECT_EQ(pkce_code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(SsoPkce, AuthorizeUrlHasTheRegionsOriginAndTheSevenPairsInOrder) {
  const std::string redirect = "http://127.0.0.1:4567/oauth/callback";
  struct Case {
    std::optional<std::string> override_url;
    std::string region, prefix;
  };
  // Without an override the region picks the host, and cn-north-1 gets the amazonaws.com.cn
  // suffix. An override keeps its origin and its query x=1, but its path is replaced by /authorize
  // and the region has no say in the host.
  const Case cases[] = {
      {std::nullopt, "eu-west-1", "https://oidc.eu-west-1.amazonaws.com/authorize?"},
      {std::nullopt, "cn-north-1", "https://oidc.cn-north-1.amazonaws.com.cn/authorize?"},
      {"http://127.0.0.1:9/base/path?x=1#f", "us-east-1", "http://127.0.0.1:9/authorize?x=1&"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    // The plus in the state must come out as %2B, since a bare plus in a form-encoded query reads
    // as a space.
    auto url = sso_authorize_url(c.override_url, c.region, "cid", redirect, "st+ate", "chal");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->rfind(c.prefix, 0), 0u) << *url;
    const std::string pairs =
        "response_type=code&client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A4567%2Foauth%2Fcallback"
        "&state=st%2Bate&code_challenge=chal&code_challenge_method=S256&scopes=sso%3Aaccount%3Aaccess";
    // Searched for, not compared whole, because an override's own query stands before the seven
    // pairs.
    EXPECT_NE(url->find(pairs), std::string::npos) << *url;
  }
  // An override that does not parse gives an error instead of falling back to the region's host.
  auto bad = sso_authorize_url(std::string("not a url"), "us-east-1", "cid", redirect, "s", "c");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "The SSO endpoint is not a valid URL.");
}

TEST(SsoPkce, StartUrlsAreNormalisedOrRefusedInOrder) {
  struct Case {
    std::string_view in;
    std::string_view out;  // empty: refused with `error`
    std::string_view error;
  };
  // Scheme and host are lowercased and a missing path becomes a slash, while an existing path
  // stays as it is. A URL with the wrong scheme gets the https message; text without a scheme or
  // without a host is no URL at all.
  const Case cases[] = {
      {"HTTPS://Example.AWSAPPS.com", "https://example.awsapps.com/", ""},
      {"https://example.awsapps.com/start", "https://example.awsapps.com/start", ""},
      {"http://example.awsapps.com/start", "", "An IAM Identity Center start URL must use https."},
      {"example.awsapps.com/start", "", "That is not a valid URL."},
      {"https://", "", "That is not a valid URL."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = validate_sso_start_url(c.in);
    if (c.out.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
      // Both refusals share this kind, so only the message tells them apart.
      EXPECT_EQ(got.error().kind(), CoreErrorKind::InvalidInput);
    } else {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.out);
    }
  }
}

TEST(SsoPkce, EpochMillisTruncatesAndIsZeroBeforeTheEpoch) {
  // One nanosecond short of a second is 999 ms: the rest is cut off, not rounded up.
  EXPECT_EQ(epoch_millis(Clock::time_point(nanoseconds(999'999'999))), 999);
  // Times before 1970 become 0, so callers never get a negative number.
  EXPECT_EQ(epoch_millis(Clock::time_point(nanoseconds(-1))), 0);
  EXPECT_EQ(epoch_millis(Clock::time_point(seconds(1'700'000'000))), 1'700'000'000'000);
}

TEST(SsoFlows, AFlowIsTooOldOnlyPastSixHundredSeconds) {
  const Clock::time_point created = Clock::now();
  // Exactly 600 seconds is still allowed. A negative age, from a flow created after the time asked
  // about, as when the clock is set back, is not too old either.
  const struct {
    Clock::duration age;
    bool too_old;
  } cases[] = {{seconds(600), false}, {seconds(600) + nanoseconds(1), true}, {seconds(-30), false}, {seconds(0), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<nanoseconds>(c.age).count());
    EXPECT_EQ(sso_flow_too_old(created, created + c.age), c.too_old);
  }
  SsoFlows flows;
  for (const auto& [id, age] : {std::pair{"old", seconds(601)}, std::pair{"edge", seconds(600)},
                                std::pair{"future", seconds(-60)}}) {
    SsoFlow flow;
    flow.flow_id = id;
    flow.grant = SsoDeviceCodeGrant("dc");
    // A negative age puts the creation later than the time given to prune, here by 60 seconds.
    flow.created_at = created - age;
    flows.insert(id, std::move(flow));
  }
  // Takes the same limit as sso_flow_too_old: 601 seconds goes, exactly 600 and the future one
  // stay.
  flows.prune(created);
  EXPECT_EQ(flows.size(), 2u);
  EXPECT_EQ(flows.find("old"), nullptr);
  EXPECT_NE(flows.find("edge"), nullptr);
  EXPECT_NE(flows.find("future"), nullptr);
}

TEST(SsoFlows, IdsAreSsoAndAVersionFourUuid) {
  const std::string id = new_sso_flow_id();
  // Four characters of prefix and 36 of UUID.
  ASSERT_EQ(id.size(), 40u);
  EXPECT_EQ(id.substr(0, 4), "sso-");
  // The version digit is at index 14 of a UUID, after 8 + 1 + 4 + 1 characters, and the prefix
  // moves it to 18.
  EXPECT_EQ(id[18], '4');
  EXPECT_NE(new_sso_flow_id(), id);
}

TEST(SsoLoopbackVerdict, RequestLinesAreJudgedByMethodPathAndState) {
  using Kind = CallbackVerdict::Kind;
  const std::string s = "expected-state";
  struct Case {
    // Given without the CR LF; the first rows show that the HTTP version at the end is optional.
    std::string line;
    Kind kind;
    // The code for CodeReceived, the message for SignInFailed, and empty for the kinds that carry
    // neither.
    std::string code_or_message;
  };
  // Query values are decoded before the state is compared, so %2D matches a hyphen, and the last
  // of two codes wins. With the right state, an error beats a code that came along, and an empty
  // code is treated like a missing one. The path is resolved first, so /oauth/./callback counts,
  // but a trailing slash makes it a different path. Another method, a lowercase get or a target
  // that does not parse is ignored instead of failing the sign-in.
  const Case cases[] = {
      {"GET /oauth/callback?code=abc&state=" + s + " HTTP/1.1", Kind::CodeReceived, "abc"},
      {"GET /oauth/callback?code=abc&state=" + s, Kind::CodeReceived, "abc"},
      {"GET /oauth/./callback?state=" + s + "&code=x HTTP/1.1", Kind::CodeReceived, "x"},
      {"GET /oauth/callback?code=1&code=2&state=" + s + " HTTP/1.1", Kind::CodeReceived, "2"},
      {"GET /oauth/callback?state=expected%2Dstate&code=c HTTP/1.1", Kind::CodeReceived, "c"},
      {"GET /oauth/callback?state=a+b&code=c HTTP/1.1", Kind::StateMismatch, ""},
      {"GET /oauth/callback?code=abc&state=wrong HTTP/1.1", Kind::StateMismatch, ""},
      {"GET /oauth/callback?code=abc&state=" + s + "x HTTP/1.1", Kind::StateMismatch, ""},
      {"GET /oauth/callback?code=abc HTTP/1.1", Kind::StateMismatch, ""},
      {"GET /oauth/callback?error=access_denied&state=" + s, Kind::SignInFailed,
       "The sign-in was declined in the browser."},
      {"GET /oauth/callback?error=server_error&code=abc&state=" + s, Kind::SignInFailed,
       "IAM Identity Center could not complete the sign-in."},
      {"GET /oauth/callback?code=&state=" + s, Kind::SignInFailed, "The sign-in redirect carried no authorisation code."},
      {"GET /oauth/callback?state=" + s, Kind::SignInFailed, "The sign-in redirect carried no authorisation code."},
      {"POST /oauth/callback?code=abc&state=" + s + " HTTP/1.1", Kind::Ignored, ""},
      {"HEAD /oauth/callback?code=abc&state=" + s + " HTTP/1.1", Kind::Ignored, ""},
      {"get /oauth/callback?code=abc&state=" + s + " HTTP/1.1", Kind::Ignored, ""},
      {"GET /favicon.ico HTTP/1.1", Kind::Ignored, ""},
      {"GET /oauth/callback/?code=abc&state=" + s + " HTTP/1.1", Kind::Ignored, ""},
      {"GET", Kind::Ignored, ""},
      {"GET http://[::1 HTTP/1.1", Kind::Ignored, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CallbackVerdict v = sso_callback_verdict(c.line, s);
    EXPECT_EQ(v.kind, c.kind);
    if (c.kind == Kind::CodeReceived) {
      EXPECT_EQ(v.code, c.code_or_message);
    }
    if (c.kind == Kind::SignInFailed) {
      // Stops here if there is no error, because the next line dereferences it.
      ASSERT_TRUE(v.error);
      EXPECT_EQ(v.error->message(), c.code_or_message);
    }
  }
}

TEST(SsoLoopbackVerdict, PageIsTheFixedHeadAndBody) {
  const std::string page = sso_loopback_page("Hi.");
  // Written out in full, so Content-Length below is computed from the expected bytes and not taken
  // from the page under test.
  const std::string body =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Quorvane</title></head><body><p>Hi."
      "</p></body></html>";
  // Compares the whole response, so the order of the headers and the blank line before the body
  // are fixed as well.
  EXPECT_EQ(page,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                std::to_string(body.size()) +
                "\r\nCache-Control: no-store\r\nContent-Security-Policy: default-src 'none'\r\n"
                "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n" + body);
}

}  // namespace
}  // namespace qv::accounts
