// STS GetCallerIdentity and AssumeRole against moto (signature checking on) and our STS fake.
#include "platform/aws/sts/sts_requests.h"
#include "s3_test_support.h"

namespace qv::aws::test {
namespace {

using namespace qv::aws::sts;

// The tests reach the peer through MotoPeer::get() and do not own it, so this fixture has no
// TearDown; StsFakeTest below starts and drops its own process.
class StsMotoTest : public RequestTest {
 protected:
  void SetUp() override { ASSERT_TRUE(MotoPeer::get().ok()); }
  // Takes the credentials by value, so a test can alter its copy, as the wrong-secret test does,
  // without touching the peer's own.
  AwsClient sts_client(Credentials c) {
    return make_client(sts_config("us-east-1", MotoPeer::get().url(), true), static_credentials(std::move(c)));
  }
};

TEST_F(StsMotoTest, CallerIdentityAndAssumeRole) {
  auto client = sts_client(MotoPeer::get().credentials());
  auto id = run(get_caller_identity(client));
  ASSERT_TRUE(id.has_value()) << describe(id.error());
  EXPECT_EQ(id->account.size(), 12u);
  EXPECT_NE(id->arn.find("tester"), std::string::npos);

  // The session name holds a space and the external id a space, "&" and "=". All of them need
  // escaping in a form-encoded body, where a bare "&" would start a new parameter.
  AssumeRoleRequest r{"arn:aws:iam::" + id->account + ":role/some-role", "session one", 900u, "ext id&=", {}, {}};
  auto creds = run(assume_role(client, r));
  ASSERT_TRUE(creds.has_value()) << describe(creds.error());
  EXPECT_FALSE(creds->access_key_id.empty());
  EXPECT_FALSE(creds->session_token.empty());
  EXPECT_NE(creds->assumed_role_arn.find("session one"), std::string::npos);
}

TEST_F(StsMotoTest, WrongSecretIsAServiceFailureWithItsCode) {
  auto c = MotoPeer::get().credentials();
  // Only the secret changes. The access key id is still one the peer knows, so the refusal is
  // about the signature and not about an unknown key.
  c.secret_access_key = "nope";
  auto client = sts_client(c);
  auto id = run(get_caller_identity(client));
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().failure_class, FailureClass::Service);
  EXPECT_EQ(id.error().code.value_or(""), "SignatureDoesNotMatch");
}

TEST(StsConfig, DefaultEndpointIsRegionalAndOverrideIsUsed) {
  auto d = sts_target(sts_config("eu-west-2", std::nullopt).endpoint);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(request_url(*d), "https://sts.eu-west-2.amazonaws.com/");
  // The third argument goes with the plain http override here; the last check leaves it out and
  // expects an http endpoint to be refused.
  auto o = sts_target(sts_config("eu-west-2", "http://127.0.0.1:4566", true).endpoint);
  ASSERT_TRUE(o.has_value());
  EXPECT_EQ(request_url(*o), "http://127.0.0.1:4566/");
  EXPECT_FALSE(sts_target(sts_config("eu-west-2", "http://sts.example.com").endpoint).has_value());
}

// The role lives in another account than the key, and 3600 is exactly the duration that the MFA
// test asks for.
constexpr const char* kStsConfig =
    R"({"keys": [{"access_key": "AKIDSTS", "secret_key": "sts-secret", "account": "111122223333"}],
        "roles": [{"arn": "arn:aws:iam::222233334444:role/Admin", "external_id": "the-ext",
                   "mfa_serial": "arn:aws:iam::111122223333:mfa/alice", "max_duration": 3600}],
        "mfa_codes": {"arn:aws:iam::111122223333:mfa/alice": ["123456"]}})";

// Each test gets a fresh fake, because spent MFA codes and injected faults are state of that
// process.
class StsFakeTest : public RequestTest {
 protected:
  void SetUp() override {
    fake_.emplace(std::vector<std::string>{python_path(), fakes_dir() + "/sts_fake.py", "--port", "0", "--config",
                                           kStsConfig});
    ASSERT_TRUE(fake_->ok());
  }
  void TearDown() override { fake_.reset(); }
  AwsClient client() {
    return make_client(sts_config("us-east-1", fake_->first_line(), true), static_credentials({"AKIDSTS", "sts-secret"}));
  }
  std::optional<PeerProcess> fake_;
};

TEST_F(StsFakeTest, AssumeRoleSendsExternalIdAndMfaOnce) {
  auto c = client();
  AssumeRoleRequest r{"arn:aws:iam::222233334444:role/Admin", "s1", 3600u, "the-ext",
                      "arn:aws:iam::111122223333:mfa/alice", "123456"};
  auto ok = run(assume_role(c, r));
  ASSERT_TRUE(ok.has_value()) << describe(ok.error());
  EXPECT_FALSE(ok->secret_access_key.empty());
  EXPECT_FALSE(ok->expiration.empty());

  // The request is unchanged, so only the fake's memory of the used code can turn the earlier
  // success into a refusal.
  auto reused = run(assume_role(c, r));  // the code is spent
  ASSERT_FALSE(reused.has_value());
  EXPECT_EQ(reused.error().failure_class, FailureClass::Service);
  EXPECT_TRUE(reused.error().code.has_value());

  r.token_code.reset();
  r.serial_number.reset();
  auto no_mfa = run(assume_role(c, r));
  ASSERT_FALSE(no_mfa.has_value());
  r.serial_number = "arn:aws:iam::111122223333:mfa/alice";
  r.token_code = "000000";
  r.external_id = "wrong";
  auto wrong_ext = run(assume_role(c, r));
  ASSERT_FALSE(wrong_ext.has_value());
  EXPECT_EQ(wrong_ext.error().code.value_or(""), "AccessDenied");
  // Checked once at the end, so it covers all the calls above.
  EXPECT_TRUE(delays_->empty()) << "refusals are not retried";
}

TEST_F(StsFakeTest, CallerIdentityFromTheFake) {
  auto c = client();
  auto id = run(get_caller_identity(c));
  ASSERT_TRUE(id.has_value()) << describe(id.error());
  EXPECT_EQ(id->account, "111122223333");
}

TEST_F(StsFakeTest, AnAnswerPastItsLimitIsCutOffThere) {
  constexpr std::uint64_t kLimit = 1024 * 1024;
  // With a stated length the client can refuse before reading the body; chunked and
  // close-delimited answers announce no total, so it has to count as it reads.
  for (const char* framing : {"length", "chunked", "close"}) {
    SCOPED_TRACE(framing);
    control_call("DELETE", fake_->first_line() + "/__fake/log");
    control_call("POST", fake_->first_line() + "/__fake/faults",
                 std::string(R"({"operation": "GetCallerIdentity", "action": "flood", "bytes": 268435456, "framing": ")") +
                     framing + "\"}");
    auto c = client();
    auto id = run(get_caller_identity(c));
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().failure_class, FailureClass::Response);
    EXPECT_EQ(id.error().message, "the answer is larger than the 1 MiB it may take");
    const auto sent = flood_sent(fake_->first_line());
    ASSERT_TRUE(sent.has_value());
    // The peer counts what it sent, which runs ahead of what the client read by whatever the
    // socket buffers hold. The bound is therefore 1 + 32 = 33 MiB, still far below the 256 MiB on
    // offer.
    EXPECT_LT(*sent, kLimit + 32 * kLimit) << "the client read on past its limit";
  }
  EXPECT_TRUE(delays_->empty()) << "an answer too large is not asked for again";
}

}  // namespace
}  // namespace qv::aws::test
