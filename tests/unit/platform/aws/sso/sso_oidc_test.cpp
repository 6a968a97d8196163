// The OIDC operations against the IAM Identity Center fake: what goes on the wire, the pending
// answers of a device code, error codes in both restJson1 forms, and the client's retries.
#include <gtest/gtest.h>

#include <set>

#include "sso_test_support.h"

namespace qv::aws::test {
namespace {

using namespace qv::aws::sso;

// Collects the top-level keys of a JSON object. Comparing whole sets catches an extra member as
// well as a missing one, whatever order they were sent in.
std::set<std::string> member_names(const Json& object) {
  std::set<std::string> names;
  for (const auto& [k, _] : object.items()) names.insert(k);
  return names;
}

// Runs start() before each test body and builds the device-code token request that several tests
// share.
class SsoOidcTest : public SsoTest {
 protected:
  void SetUp() override { start(); }

  // Leaves refresh_token unset, so the request body should hold just the four device-grant
  // members. A missing client id or secret becomes an empty string, which lets the service's
  // answer show the problem instead of a throw here.
  CreateTokenRequest device_token_request(const RegisterClientResponse& reg, std::optional<std::string> device_code) {
    CreateTokenRequest t;
    t.client_id = reg.client_id.value_or("");
    t.client_secret = reg.client_secret.value_or("");
    t.grant_type = kDeviceCodeGrant;
    t.device_code = std::move(device_code);
    return t;
  }
};

TEST_F(SsoOidcTest, RegisterClientSendsOnlyTheMembersGiven) {
  auto device = register_public_client();
  EXPECT_TRUE(device.client_id.value_or("").starts_with("cid-"));
  EXPECT_TRUE(device.client_secret.has_value());

  // The fields are positional: client name, type, scopes, grant types, redirect URIs and issuer
  // URL. The registration above leaves out the last three, so the two requests cover both the
  // absent and the present members.
  RegisterClientRequest with_redirect{"Quorvane", "public", {"sso:account:access"},
                                      std::vector<std::string>{"authorization_code", "refresh_token"},
                                      std::vector<std::string>{"http://127.0.0.1:4711/oauth/callback"},
                                      "https://example.awsapps.com/start"};
  auto code = run(register_client(oidc(), with_redirect));
  ASSERT_TRUE(code.has_value()) << describe(code.error());

  auto sent = peer_->requests("RegisterClient");
  ASSERT_EQ(sent.size(), 2u);
  // The log keeps the order of sending: sent[0] is the public registration and sent[1] the one
  // with redirect URIs. Unset members must be left out of the body, not sent as null or as empty
  // lists.
  EXPECT_EQ(member_names(sent[0]["json"]), (std::set<std::string>{"clientName", "clientType", "scopes"}));
  EXPECT_EQ(sent[1]["json"]["grantTypes"], Json::parse(R"(["authorization_code", "refresh_token"])"));
  EXPECT_EQ(sent[1]["json"]["redirectUris"], Json::parse(R"(["http://127.0.0.1:4711/oauth/callback"])"));
  EXPECT_EQ(sent[1]["json"]["issuerUrl"], "https://example.awsapps.com/start");
  for (const auto& r : sent) {
    EXPECT_EQ(r["path"], "/client/register");
    EXPECT_EQ(r["headers"].value("content-type", ""), "application/json");
    EXPECT_FALSE(r["headers"].contains("authorization")) << "OIDC requests are not signed";
    EXPECT_FALSE(r["headers"].contains("x-amz-date"));
  }
}

TEST_F(SsoOidcTest, DeviceCodeIsPendingThenSlowedDownThenRedeemed) {
  // The script is used up one entry per CreateToken call: the first call gets
  // AuthorizationPendingException, the second SlowDownException and the third the tokens.
  peer_->settings({{"device_script", {"AuthorizationPendingException", "SlowDownException"}}, {"interval", 7}});
  auto reg = register_public_client();
  auto dev = run(start_device_authorization(
      oidc(), {reg.client_id.value_or(""), reg.client_secret.value_or(""), "https://example.awsapps.com/start"}));
  ASSERT_TRUE(dev.has_value()) << describe(dev.error());
  ASSERT_TRUE(dev->device_code.has_value());
  EXPECT_TRUE(dev->user_code.has_value());
  EXPECT_TRUE(dev->verification_uri.has_value());
  EXPECT_NE(dev->verification_uri_complete.value_or("").find(dev->user_code.value_or("?")), std::string::npos);
  EXPECT_EQ(dev->expires_in, 600);
  EXPECT_EQ(dev->interval, 7);

  // Both rounds send the same device code, because a pending answer does not use it up. Each call
  // gives the caller exactly one scripted answer.
  for (const char* expected : {"AuthorizationPendingException", "SlowDownException"}) {
    auto pending = run(create_token(oidc(), device_token_request(reg, dev->device_code)));
    ASSERT_FALSE(pending.has_value());
    EXPECT_EQ(pending.error().failure_class, FailureClass::Service);
    EXPECT_EQ(pending.error().code.value_or(""), expected);
    ASSERT_TRUE(pending.error().response.has_value()) << "the raw answer is kept";
    EXPECT_EQ(pending.error().response->status, 400);
    EXPECT_TRUE(pending.error().response->body.has_value());
  }
  // delays_ gets one entry for each wait between the client's own attempts, so an empty list shows
  // that every pending answer came back after a single attempt.
  EXPECT_TRUE(delays_->empty()) << "pending answers are the caller's to pace, not retried";

  auto tokens = run(create_token(oidc(), device_token_request(reg, dev->device_code)));
  ASSERT_TRUE(tokens.has_value()) << describe(tokens.error());
  EXPECT_TRUE(tokens->access_token.value_or("").starts_with("at-"));
  EXPECT_TRUE(tokens->refresh_token.has_value());
  EXPECT_EQ(tokens->expires_in, 3600);

  auto sent = peer_->requests("CreateToken");
  // Two pending calls and the redeeming one make three requests; a hidden retry would raise the
  // count.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(member_names(sent[2]["json"]),
            (std::set<std::string>{"clientId", "clientSecret", "grantType", "deviceCode"}));
  EXPECT_EQ(sent[2]["json"]["grantType"], "urn:ietf:params:oauth:grant-type:device_code");
}

TEST_F(SsoOidcTest, RefreshGrantCarriesOnlyTheRefreshToken) {
  auto reg = register_public_client();
  auto dev = run(start_device_authorization(
      oidc(), {reg.client_id.value_or(""), reg.client_secret.value_or(""), "https://example.awsapps.com/start"}));
  ASSERT_TRUE(dev.has_value());
  auto first = run(create_token(oidc(), device_token_request(reg, dev->device_code)));
  ASSERT_TRUE(first.has_value() && first->refresh_token.has_value());

  // device_code stays unset, so the member set checked below proves that it is left out of a
  // refresh request.
  CreateTokenRequest refresh;
  refresh.client_id = reg.client_id.value_or("");
  refresh.client_secret = reg.client_secret.value_or("");
  refresh.grant_type = "refresh_token";
  refresh.refresh_token = first->refresh_token;
  auto second = run(create_token(oidc(), refresh));
  ASSERT_TRUE(second.has_value()) << describe(second.error());
  EXPECT_NE(second->access_token, first->access_token);
  auto sent = peer_->requests("CreateToken");
  EXPECT_EQ(member_names(sent.back()["json"]),
            (std::set<std::string>{"clientId", "clientSecret", "grantType", "refreshToken"}));

  // Sends the identical request again, still with the first refresh token. A refresh token works
  // once here, so a caller that kept using the old one after a refresh would get
  // InvalidGrantException.
  auto reused = run(create_token(oidc(), refresh));  // rotated away
  ASSERT_FALSE(reused.has_value());
  EXPECT_EQ(reused.error().code.value_or(""), "InvalidGrantException");
}

TEST_F(SsoOidcTest, ErrorCodesInBothRestJsonForms) {
  struct Case {
    const char* sent_code;
    const char* code;
    bool header;  // the peer sends x-amzn-ErrorType (else the body's __type alone)
  };
  const Case cases[] = {
      {"aws.protocols#InvalidRequestException:http://internal.amazon.com/coral/com.amazon.coral.validate/",
       "InvalidRequestException", false},
      {"com.amazonaws.ssooidc#InvalidClientMetadataException", "InvalidClientMetadataException", false},
      {"AccessDeniedException:http://internal.amazon.com/coral/com.amazon.coral.service/", "AccessDeniedException",
       true},
      {"UnauthorizedClientException", "UnauthorizedClientException", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent_code);
    // The fault is set anew in each round because, without a "times" value, it answers one
    // request. Had the client retried, the second attempt would have succeeded and the assertion
    // on reg below would fail.
    peer_->fault({{"operation", "RegisterClient"}, {"status", 400}, {"code", c.sent_code}});
    auto reg = run(register_client(oidc(), {"Quorvane", "public", {}, {}, {}, {}}));
    ASSERT_FALSE(reg.has_value());
    const auto& f = reg.error();
    EXPECT_EQ(f.failure_class, FailureClass::Service);
    EXPECT_EQ(f.code.value_or(""), c.code);
    EXPECT_EQ(f.message, "Scripted fault.");
    ASSERT_TRUE(f.response.has_value());
    // Checks the case itself: the header's presence shows which of the two forms the peer really
    // used for this code.
    EXPECT_EQ(f.response->headers.contains("x-amzn-ErrorType"), c.header);
  }
  EXPECT_TRUE(delays_->empty()) << "a 400 is not retried";
}

TEST_F(SsoOidcTest, ServerErrorsAreRetriedUntilTheAttemptsRunOut) {
  // Attempts 1 and 2 get a 500 and the third succeeds, which makes three requests with two waits
  // between them.
  peer_->fault({{"operation", "RegisterClient"}, {"attempt", {1, 2}}, {"status", 500},
                {"code", "InternalServerException"}});
  auto reg = run(register_client(oidc(), {"Quorvane", "public", {}, {}, {}, {}}));
  ASSERT_TRUE(reg.has_value()) << describe(reg.error());
  EXPECT_EQ(peer_->requests("RegisterClient").size(), 3u);
  EXPECT_EQ(delays_->size(), 2u);

  // The waits of the first half are dropped so that the count below starts at zero. Ten faults
  // outlast the client's attempts, so the last 503 is what the caller sees.
  delays_->clear();
  peer_->fault({{"operation", "RegisterClient"}, {"times", 10}, {"status", 503}, {"code", "ServiceUnavailable"}});
  auto failed = run(register_client(oidc(), {"Quorvane", "public", {}, {}, {}, {}}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().failure_class, FailureClass::Service);
  EXPECT_EQ(failed.error().code.value_or(""), "ServiceUnavailable");
  EXPECT_EQ(failed.error().response->status, 503);
  // Four attempts have three gaps between them, hence three waits.
  EXPECT_EQ(delays_->size(), 3u) << "four attempts in all";
}

TEST_F(SsoOidcTest, AnswersOfTheWrongShapeAreResponseFailures) {
  auto reg = register_public_client();
  struct Case {
    Json overrides;
    bool ok;
  };
  // 3000000000 is above 2147483647, the largest signed 32-bit value, and must fail rather than
  // wrap. A null member counts as absent, so that answer still succeeds with access_token empty.
  const Case cases[] = {
      {{{"accessToken", nullptr}}, true},  // absence is the caller's to judge
      {{{"expiresIn", "soon"}}, false},
      {{{"expiresIn", 3000000000LL}}, false},  // beyond 32 bits
      {{{"accessToken", 12}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.overrides.dump());
    peer_->settings({{"token_overrides", c.overrides}});
    // Each round takes a new device code, since the round before has already sent its own to
    // CreateToken.
    auto dev = run(start_device_authorization(
        oidc(), {reg.client_id.value_or(""), reg.client_secret.value_or(""), "https://example.awsapps.com/start"}));
    ASSERT_TRUE(dev.has_value());
    auto tok = run(create_token(oidc(), device_token_request(reg, dev->device_code)));
    EXPECT_EQ(tok.has_value(), c.ok);
    if (tok) {
      EXPECT_FALSE(tok->access_token.has_value());
    }
    if (!tok) {
      EXPECT_EQ(tok.error().failure_class, FailureClass::Response);
      // This differs from a Service failure, whose body is kept for the caller. An answer that
      // fails on expiresIn can still carry valid tokens in its other members, so its body must not
      // travel with the error.
      EXPECT_FALSE(tok.error().response.has_value() && tok.error().response->body.has_value())
          << "an answer that may hold tokens is not kept";
    }
  }
}

TEST_F(SsoOidcTest, AnAnswerPastItsLimitIsCutOffThere) {
  constexpr std::uint64_t kLimit = 16 * 1024 * 1024;
  // With "length" the size can be known from the headers, while a chunked answer shows it only as
  // the bytes arrive. Both must end in the same failure.
  for (const char* framing : {"length", "chunked"}) {
    SCOPED_TRACE(framing);
    // Empties the request log, so that the count of one at the end of the round covers this
    // framing alone.
    peer_->control("DELETE", "log");
    // The peer offers 16 times the limit, 256 MiB, far more than the buffers between the two sides
    // could hide if the client kept reading.
    peer_->fault({{"operation", "RegisterClient"}, {"action", "flood"}, {"bytes", 16 * kLimit}, {"framing", framing}});
    auto reg = run(register_client(oidc(), {"Quorvane", "public", {"sso:account:access"}, {}, {}, {}}));
    ASSERT_FALSE(reg.has_value());
    EXPECT_EQ(reg.error().failure_class, FailureClass::Response);
    EXPECT_EQ(reg.error().message, "the answer is larger than the 16 MiB it may take");
    const auto sent = flood_sent(peer_->url());
    ASSERT_TRUE(sent.has_value());
    // The peer counts what it wrote, which includes bytes still in socket buffers that the client
    // did not take. The bound is therefore 48 MiB and not exactly 16.
    EXPECT_LT(*sent, 3 * kLimit) << "the client read on past its limit";
    EXPECT_EQ(peer_->requests("RegisterClient").size(), 1u) << "an answer too large is not asked for again";
  }
}

TEST_F(SsoOidcTest, UnreachableEndpointIsADispatchFailure) {
  // The address is copied out before the inner block ends and destroys the peer. It then names a
  // port that was in use a moment ago and has no listener now, so connecting fails.
  std::string closed;
  {
    SsoPeer gone("{}");
    ASSERT_TRUE(gone.ok());
    closed = gone.url();
  }
  auto client = make_client(oidc_config("us-east-1", closed, true), nullptr);
  auto reg = run(register_client(client, {"Quorvane", "public", {}, {}, {}, {}}));
  ASSERT_FALSE(reg.has_value());
  EXPECT_EQ(reg.error().failure_class, FailureClass::Dispatch);
}

TEST_F(SsoOidcTest, RefusedEndpointAndStalledAnswerAreTheirOwnClasses) {
  // The URL is refused while the request is being built, before a connection is tried, so the test
  // does not depend on whether the host name resolves.
  auto plain = make_client(oidc_config("us-east-1", "http://oidc.example.test", true), nullptr);
  auto refused = run(register_client(plain, {"Quorvane", "public", {}, {}, {}, {}}));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().failure_class, FailureClass::Construction) << "plain http only to loopback";

  auto config = oidc_config("us-east-1", peer_->url(), true);
  // A 300 ms limit per attempt against a 3 s stall makes each attempt time out. The fault covers
  // two requests to match max_attempts; with fewer, the second attempt would succeed.
  config.attempt_timeout = 300ms;
  config.retry.max_attempts = 2;
  peer_->fault({{"operation", "RegisterClient"}, {"action", "stall"}, {"seconds", 3}, {"times", 2}});
  auto stalled = run(register_client(make_client(config, nullptr), {"Quorvane", "public", {}, {}, {}, {}}));
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().failure_class, FailureClass::Timeout);
  // Two attempts give one wait. The refused call above added none, as the list has not been
  // cleared in between.
  EXPECT_EQ(delays_->size(), 1u) << "a time-out is tried again";
}

TEST(SsoClientConfig, RegionalEndpointsUnlessOverridden) {
  EXPECT_EQ(oidc_config("eu-west-1", std::nullopt).endpoint.url, "https://oidc.eu-west-1.amazonaws.com");
  EXPECT_EQ(portal_config("eu-west-1", std::nullopt).endpoint.url, "https://portal.sso.eu-west-1.amazonaws.com");
  // The trailing slash and the path survive unchanged, and the region is still recorded although
  // it plays no part in the URL.
  auto o = oidc_config("eu-west-1", "https://oidc.example.test/base/");
  EXPECT_EQ(o.endpoint.url, "https://oidc.example.test/base/") << "an override is kept as given";
  EXPECT_EQ(o.endpoint.region, "eu-west-1");
  // Neither client signs its requests: these calls run before AWS credentials exist, and the
  // portal is given a bearer token instead.
  EXPECT_FALSE(o.sign);
  EXPECT_FALSE(portal_config("eu-west-1", std::nullopt).sign);
}

// The DNS suffix depends on the region: the cn- regions use amazonaws.com.cn, while us-gov-west-1
// keeps amazonaws.com. oidc_origin must agree with the default endpoint of oidc_config.
TEST(SsoClientConfig, EndpointsFollowTheRegionsPartition) {
  EXPECT_EQ(oidc_config("cn-north-1", std::nullopt).endpoint.url, "https://oidc.cn-north-1.amazonaws.com.cn");
  EXPECT_EQ(oidc_origin("cn-north-1"), "https://oidc.cn-north-1.amazonaws.com.cn");
  EXPECT_EQ(portal_config("cn-northwest-1", std::nullopt).endpoint.url,
            "https://portal.sso.cn-northwest-1.amazonaws.com.cn");
  EXPECT_EQ(oidc_origin("us-gov-west-1"), "https://oidc.us-gov-west-1.amazonaws.com");
  // Only portal overridden: the OIDC client keeps the regional endpoint.
  EXPECT_EQ(oidc_config("eu-west-1", std::nullopt).endpoint.url, oidc_origin("eu-west-1"));
}

}  // namespace
}  // namespace qv::aws::test
