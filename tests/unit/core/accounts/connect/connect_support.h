// A real AccountManager over the fake S3 + STS stack on loopback, a memory credential store
// and a runtime to drive coroutines from a test.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/json/value.h"
#include "core/accounts/registry/account_manager.h"
#include "peer_process.h"
#include "platform/aws/http/http_client.h"

namespace qv::accounts::test {

inline constexpr const char* kAccountA = "111122223333";
inline constexpr const char* kAccountB = "444455556666";
inline constexpr const char* kRoleAccount = "222233334444";
inline constexpr const char* kKeyA = "AKIAAAAAAAAAAAAAAAAA";
inline constexpr const char* kSecretA = "secret-a";
inline constexpr const char* kKeyB = "AKIABBBBBBBBBBBBBBBB";
inline constexpr const char* kSecretB = "secret-b";
inline constexpr const char* kRoleArn = "arn:aws:iam::222233334444:role/Admin";
inline constexpr const char* kMfaSerial = "arn:aws:iam::111122223333:mfa/alice";

// One secret per key, in memory; counts the reads.
class MemoryStore final : public SecretStore {
 public:
  std::string debug_form() const override { return "MemoryStore"; }
  std::string_view kind() const override { return "memory"; }
  std::expected<void, SecretStoreError> put(std::string_view key, const SecretBlob& blob) override {
    std::lock_guard lock(mutex_);
    entries_[std::string(key)] = blob;
    return {};
  }
  std::expected<std::optional<SecretBlob>, SecretStoreError> get(std::string_view key) override {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (unavailable_) return std::unexpected(SecretStoreError::Unavailable);
    auto it = entries_.find(std::string(key));
    if (it == entries_.end()) return std::optional<SecretBlob>();
    return std::optional<SecretBlob>(it->second);
  }
  std::expected<void, SecretStoreError> remove(std::string_view key) override {
    std::lock_guard lock(mutex_);
    entries_.erase(std::string(key));
    return {};
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  void set_unavailable(bool value) {
    std::lock_guard lock(mutex_);
    unavailable_ = value;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SecretBlob> entries_;
  int reads_ = 0;
  bool unavailable_ = false;
};

inline SecretBlob key_pair(std::string id, std::string secret, std::optional<std::string> token = std::nullopt) {
  SecretBlob blob;
  blob.access_key_id = std::move(id);
  blob.secret_access_key = std::move(secret);
  blob.session_token = std::move(token);
  return blob;
}

inline std::string default_stack_config() {
  return std::string(R"({"keys": [)") + R"({"access_key": ")" + kKeyA + R"(", "secret_key": ")" + kSecretA +
         R"(", "account": ")" + kAccountA + R"(", "arn": "arn:aws:iam::111122223333:user/alice"},)" +
         R"({"access_key": ")" + kKeyB + R"(", "secret_key": ")" + kSecretB + R"(", "account": ")" + kAccountB +
         R"(", "arn": "arn:aws:iam::444455556666:user/bob"}],)" + R"("roles": [)" + R"({"arn": ")" + kRoleArn +
         R"(", "external_id": "ext-1234"},)" +
         R"({"arn": "arn:aws:iam::222233334444:role/Mfa", "mfa_serial": ")" + kMfaSerial + R"("},)" +
         R"({"arn": "arn:aws:iam::222233334444:role/Plain"}]})";
}

class ConnectTest : public ::testing::Test {
 protected:
  explicit ConnectTest(std::string config = default_stack_config())
      : stack_({aws::test::python_path(), aws::test::fakes_dir() + "/fake_stack.py", "--port", "0", "--config",
                std::move(config)}) {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    data_dir_ = std::filesystem::temp_directory_path() /
                ("qv-connect-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(data_dir_);
    aws::http::HttpClientOptions options;
    options.allow_plain_http = true;
    options.connect_timeout = std::chrono::seconds(5);
    auto client = aws::http::HttpClient::create(runtime_.executor(), options);
    EXPECT_TRUE(client.has_value());
    http_ = std::make_shared<aws::http::HttpClient>(std::move(*client));
  }
  ~ConnectTest() override {
    manager_.reset();
    http_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(data_dir_, ignored);
  }

  void SetUp() override { ASSERT_TRUE(stack_.ok()) << "the fake stack did not start"; }

  std::string s3_url() const { return aws::test::json_field(stack_.first_line(), "s3"); }
  std::string sts_url() const { return aws::test::json_field(stack_.first_line(), "sts"); }
  std::string sso_url() const { return aws::test::json_field(stack_.first_line(), "sso"); }

  // A manager with the fake STS as its STS endpoint unless `with_sts` is false.
  std::shared_ptr<AccountManager> manager(bool with_sts = true,
                                          ProfileFilesChoice profiles = ProfileFilesChoice::disabled()) {
    AccountOptions options;
    options.data_dir = data_dir_;
    if (with_sts) options.sts_endpoint = sts_url();
    options.secret_store = store_;
    options.profile_files = std::move(profiles);
    options.http = http_;
    options.sso_endpoints.portal = sso_url();
    options.sso_endpoints.oidc = sso_url();
    options.sso_cache = CliCacheDisabled{};
    options.sso_open_browser = false;
    options.clock = sso_clock_;
    manager_ = std::make_shared<AccountManager>(std::move(options));
    return manager_;
  }

  void install(const std::shared_ptr<AccountManager>& m, std::vector<AccountDef> defs) {
    ASSERT_TRUE(runtime_.block_on(m->install_loaded_accounts(std::move(defs))).has_value());
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto done = runtime_.block_on(std::move(task));
    EXPECT_TRUE(done.has_value());
    return std::move(*done);
  }

  // The fake's request log of one service ("sts", "s3" or "sso").
  std::vector<json::Value> requests(const std::string& base, const std::string& operation = {}) const {
    auto text = aws::test::control_call("GET", base + "/__fake/log");
    json::Value log = json::Value::parse(text, nullptr, false);
    std::vector<json::Value> out;
    if (!log.is_object() || !log.contains("requests")) return out;
    for (const auto& r : log["requests"]) {
      if (operation.empty() || r.value("operation", "") == operation) out.push_back(r);
    }
    return out;
  }
  std::size_t sts_calls(const std::string& operation = {}) const { return requests(sts_url(), operation).size(); }
  void clear_logs() const {
    aws::test::control_call("DELETE", sts_url() + "/__fake/log");
    aws::test::control_call("DELETE", s3_url() + "/__fake/log");
  }

  AccountStatus status_of(const std::shared_ptr<AccountManager>& m, const std::string& id) {
    auto task = [](std::shared_ptr<AccountManager> m, std::string id) -> boost::asio::awaitable<AccountStatus> {
      auto guard = co_await m->registry_lock().read();
      co_return m->registry().contexts.at(id).status;
    };
    return run(task(m, id));
  }

  static int& counter() {
    static int n = 0;
    return n;
  }

  aws::test::PeerProcess stack_;
  async::Runtime runtime_{2, 2};
  std::filesystem::path data_dir_;
  std::shared_ptr<aws::http::HttpClient> http_;
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  std::shared_ptr<AccountManager> manager_;
  // The sign-in's wall clock; null is the system's.
  std::shared_ptr<async::Clock> sso_clock_;
};

inline AccountDef access_key_account(std::string id, std::optional<std::string> confirmed = std::nullopt) {
  AccountDef def;
  def.id = std::move(id);
  def.display_name = "keys";
  def.region = "us-east-1";
  def.confirmed_account_id = std::move(confirmed);
  def.source = AccessKeySource{};
  return def;
}

inline AccountDef assume_role_account(std::string id, std::string source_id, std::string role_arn,
                                      std::optional<std::string> mfa_serial = std::nullopt,
                                      bool has_external_id = false) {
  AccountDef def;
  def.id = std::move(id);
  def.display_name = "role";
  def.region = "us-east-1";
  def.source = AssumeRoleSource{std::move(source_id), std::move(role_arn), "quorvane-test", 3600, has_external_id,
                                std::move(mfa_serial)};
  return def;
}

}  // namespace qv::accounts::test
