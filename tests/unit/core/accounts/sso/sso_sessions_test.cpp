/*
 * Checks the in-memory side of SSO sessions: when a token counts as fresh, how tokens are stored
 * and forgotten by start URL, what the diagnostic text reveals, and how a session key is formed.
 * Tokens come from one helper with recognisable secret strings, which the diagnostic test later
 * searches for. The time is passed in as an argument, so the limits are checked to the nanosecond
 * without waiting.
 */
#include "core/accounts/sso/sso_sessions.h"

#include <gtest/gtest.h>

namespace qv::accounts {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using Clock = std::chrono::system_clock;

SsoToken token_expiring(Clock::time_point at, std::string access = "access-secret") {
  SsoToken token;
  token.access_token = std::move(access);
  token.refresh_token = "refresh-secret";
  token.registration = SsoClientRegistration("client", "client-secret");
  token.expires_at = at;
  return token;
}

TEST(SsoSessions, ATokenIsFreshWhileMoreThanTwoMinutesAreLeft) {
  const Clock::time_point now = Clock::now();
  const struct {
    // Time left until expiry. Exactly 120 seconds is already stale and one nanosecond more is
    // fresh; negative means expired.
    Clock::duration left;
    bool fresh;
  } cases[] = {{seconds(120), false}, {seconds(120) + nanoseconds(1), true}, {seconds(0), false},
               {seconds(-600), false}, {seconds(3600), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::chrono::duration_cast<nanoseconds>(c.left).count());
    EXPECT_EQ(sso_token_fresh(token_expiring(now + c.left), now), c.fresh);
  }
}

TEST(SsoSessions, MemoryHoldsOneSessionPerStartUrlByteForByte) {
  SsoSessions sessions(nullptr, {}, nullptr);
  const Clock::time_point now = Clock::now();
  remember_sso_token(sessions, "https://a.awsapps.com/start", token_expiring(now + seconds(3600), "first"));
  // The same URL again replaces the first token instead of adding a second.
  remember_sso_token(sessions, "https://a.awsapps.com/start", token_expiring(now + seconds(3600), "second"));
  remember_sso_token(sessions, "https://b.awsapps.com/start", token_expiring(now + seconds(60), "stale"));

  auto a = sessions.fresh_token("https://a.awsapps.com/start", now);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->access_token, "second");
  // Only a trailing slash differs, yet it is another key: URLs are not normalised here.
  EXPECT_FALSE(sessions.fresh_token("https://a.awsapps.com/start/", now));
  EXPECT_FALSE(sessions.fresh_token("https://b.awsapps.com/start", now)) << "held, but not fresh";

  forget_sso_session(sessions, "https://a.awsapps.com/start");
  // Forgetting a URL that was never remembered does nothing.
  forget_sso_session(sessions, "https://never.awsapps.com/start");
  EXPECT_FALSE(sessions.fresh_token("https://a.awsapps.com/start", now));
  // Seen from two minutes earlier, the token has 60 + 120 = 180 seconds left and is fresh, which
  // shows that neither the stale lookup nor the forgetting of other URLs removed it.
  EXPECT_TRUE(sessions.fresh_token("https://b.awsapps.com/start", now - seconds(120)));
}

TEST(SsoSessions, DiagnosticFormsShowNoSecret) {
  const Clock::time_point now = Clock::now();
  // Ten minutes past expiry shows as 0, not as a negative number; below, 90 seconds and 5
  // nanoseconds is cut to 90.
  EXPECT_EQ(sso_token_debug(token_expiring(now - seconds(600)), now), "SsoToken { expires_in_secs: 0, refreshable: true }");
  SsoToken plain = token_expiring(now + seconds(90) + nanoseconds(5));
  plain.refresh_token.reset();
  EXPECT_EQ(sso_token_debug(plain, now), "SsoToken { expires_in_secs: 90, refreshable: false }");

  SsoSessions sessions(nullptr, {.oidc = std::nullopt, .portal = "http://127.0.0.1:9"}, nullptr);
  // Puts real secrets into the sessions, without which the search below would prove nothing.
  remember_sso_token(sessions, "https://a.awsapps.com/start", token_expiring(now + seconds(3600)));
  const std::string shown = sessions.debug_string();
  EXPECT_NE(shown.find("https://a.awsapps.com/start"), std::string::npos) << shown;
  EXPECT_NE(shown.find("http://127.0.0.1:9"), std::string::npos) << shown;
  for (const char* secret : {"access-secret", "refresh-secret", "client-secret"}) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
  }
}

TEST(SsoSessions, TheSessionKeyIsTheFirstHalfOfTheDigest) {
  // The prefix is followed by the first 16 of the 32 bytes of SHA-256 in hex, so every key has 4 +
  // 32 = 36 characters.
  EXPECT_EQ(sso_session_key("abc"), "sso:ba7816bf8f01cfea414140de5dae2223");
  EXPECT_EQ(sso_session_key("https://a.awsapps.com/start").size(), 36u);
}

}  // namespace
}  // namespace qv::accounts
