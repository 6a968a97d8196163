// The pinned provider against the fake STS: new credentials of a pinned account are confirmed
// once per fingerprint, and credentials of another account disable the pin.
#include <gtest/gtest.h>

#include "connect_support.h"
#include "core/accounts/connect/pin.h"
#include "core/accounts/connect/pinned_provider.h"
#include "core/accounts/model/credentials_error.h"

namespace qv::accounts::test {
namespace {

// Hands out whatever credentials the test set last, counting the calls. They expire inside the
// refresh margin, so the inner handle's cache asks again every time.
class SwitchableProvider final : public aws::CredentialsProvider {
 public:
  explicit SwitchableProvider(aws::Credentials keys) : keys_(std::move(keys)) {}
  boost::asio::awaitable<aws::ProvideResult> provide_credentials() const override {
    ++calls_;
    aws::ProvidedCredentials out;
    {
      std::lock_guard lock(mutex_);
      out.keys = keys_;
    }
    out.expiry = std::chrono::system_clock::now() + std::chrono::seconds(1);
    out.provider_name = "test";
    co_return out;
  }
  std::string debug_string() const override { return "SwitchableProvider"; }
  void set(aws::Credentials keys) {
    std::lock_guard lock(mutex_);
    keys_ = std::move(keys);
  }
  int calls() const { return calls_; }

 private:
  mutable std::mutex mutex_;
  aws::Credentials keys_;
  mutable std::atomic<int> calls_{0};
};

class PinnedProviderTest : public ConnectTest {
 protected:
  AccountPin pin(std::optional<std::string> id) {
    auto p = std::make_shared<AccountPinData>();
    p->state.account_id = std::move(id);
    return p;
  }
  StsFactory sts() { return StsFactory{"us-east-1", sts_url(), http_}; }

  // Asks the provider itself, bypassing the handle's cache, as a refresh does.
  aws::ProvideResult provide(const aws::SharedCredentialsProvider& handle) {
    return run(handle.provider().provide_credentials());
  }
};

TEST_F(PinnedProviderTest, UnconfirmedAccountPassesCredentialsWithoutAsking) {
  auto inner = std::make_shared<SwitchableProvider>(aws::Credentials(kKeyA, kSecretA));
  auto handle = wrap_pinned_provider(aws::SharedCredentialsProvider(inner), pin(std::nullopt), sts());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(provide(handle));
  EXPECT_EQ(inner->calls(), 3);
  EXPECT_EQ(sts_calls("GetCallerIdentity"), 0u);
}

TEST_F(PinnedProviderTest, ConfirmsOncePerFingerprint) {
  auto inner = std::make_shared<SwitchableProvider>(aws::Credentials(kKeyA, kSecretA));
  auto handle = wrap_pinned_provider(aws::SharedCredentialsProvider(inner), pin(kAccountA), sts());
  for (int i = 0; i < 3; ++i) {
    auto got = provide(handle);
    ASSERT_TRUE(got) << credentials_error_to_core_error(got.error()).message();
    EXPECT_EQ(got->keys.access_key_id, kKeyA);
  }
  EXPECT_EQ(sts_calls("GetCallerIdentity"), 1u);

  // A refresh with the same key id but a new session token is checked again, once.
  for (const char* token : {"token-1", "token-2"}) {
    aws::test::control_call("POST", sts_url() + "/__fake/keys",
                            std::string(R"({"access_key": ")") + kKeyA + R"(", "secret_key": ")" + kSecretA +
                                R"(", "account": ")" + kAccountA + R"(", "session_token": ")" + token + R"("})");
    inner->set(aws::Credentials(kKeyA, kSecretA, token));
    ASSERT_TRUE(provide(handle));
    ASSERT_TRUE(provide(handle));
  }
  EXPECT_EQ(sts_calls("GetCallerIdentity"), 3u);
  auto calls = requests(sts_url(), "GetCallerIdentity");
  EXPECT_EQ(calls.back().value("access_key", ""), kKeyA);
}

TEST_F(PinnedProviderTest, AnotherAccountDisablesThePinForEveryone) {
  auto inner = std::make_shared<SwitchableProvider>(aws::Credentials(kKeyB, kSecretB));
  AccountPin shared = pin(kAccountA);
  auto first = wrap_pinned_provider(aws::SharedCredentialsProvider(inner), shared, sts());
  auto got = provide(first);
  ASSERT_FALSE(got);
  EXPECT_EQ(credentials_error_to_core_error(got.error()), account_mismatch_error(kAccountA, kAccountB));
  EXPECT_TRUE(pin_is_disabled(shared));
  EXPECT_EQ(pinned_account_id(shared), kAccountA);

  // Every later resolve, through any provider on the same pin, fails at once.
  auto second = wrap_pinned_provider(aws::SharedCredentialsProvider(inner), shared, sts());
  clear_logs();
  const int asked = inner->calls();
  for (const auto* handle : {&first, &second}) {
    auto again = provide(*handle);
    ASSERT_FALSE(again);
    EXPECT_EQ(credentials_error_to_core_error(again.error()), account_mismatch_error(kAccountA, "a different account"));
  }
  EXPECT_EQ(inner->calls(), asked);
  EXPECT_EQ(sts_calls(), 0u);
}

TEST_F(PinnedProviderTest, StsRefusalsAreMappedAndLeaveNothingVerified) {
  // A key the fake does not know: STS refuses it and the pin stays as it was.
  auto inner = std::make_shared<SwitchableProvider>(aws::Credentials("AKIAUNKNOWNUNKNOWN00", "x"));
  AccountPin shared = pin(kAccountA);
  auto handle = wrap_pinned_provider(aws::SharedCredentialsProvider(inner), shared, sts());
  for (int i = 0; i < 2; ++i) {
    auto got = provide(handle);
    ASSERT_FALSE(got);
    EXPECT_EQ(credentials_error_to_core_error(got.error()).kind(), CoreErrorKind::InvalidToken);
  }
  EXPECT_EQ(sts_calls("GetCallerIdentity"), 2u);
  EXPECT_FALSE(pin_is_disabled(shared));
}

}  // namespace
}  // namespace qv::accounts::test
