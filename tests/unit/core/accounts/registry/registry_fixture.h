// A real AccountManager over a temporary data directory, a memory credential store whose
// failures a test can switch on, file-system steps a test can observe or fail, and a runtime.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "core/accounts/registry/account_manager.h"
#include "core/accounts/registry/accounts_file_writer.h"

namespace qv::accounts::test {

class MemoryStore final : public SecretStore {
 public:
  std::string debug_form() const override { return "MemoryStore"; }
  std::string_view kind() const override { return "memory"; }
  std::expected<void, SecretStoreError> put(std::string_view key, const SecretBlob& blob) override {
    std::lock_guard lock(mutex_);
    if (put_error) return std::unexpected(*put_error);
    entries_[std::string(key)] = blob;
    // The secret is stored, but the task that stored it never reports back.
    if (lose_put_task) throw std::runtime_error("lost");
    return {};
  }
  std::expected<std::optional<SecretBlob>, SecretStoreError> get(std::string_view key) override {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::string(key));
    if (it == entries_.end()) return std::optional<SecretBlob>();
    return std::optional<SecretBlob>(it->second);
  }
  std::expected<void, SecretStoreError> remove(std::string_view key) override {
    std::lock_guard lock(mutex_);
    removed_.push_back(std::string(key));
    if (remove_error) return std::unexpected(*remove_error);
    entries_.erase(std::string(key));
    return {};
  }
  std::optional<SecretBlob> entry(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  std::vector<std::string> removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
  }
  void seed(const std::string& key, SecretBlob blob) {
    std::lock_guard lock(mutex_);
    entries_[key] = std::move(blob);
  }

  std::optional<SecretStoreError> put_error;
  std::optional<SecretStoreError> remove_error;
  bool lose_put_task = false;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SecretBlob> entries_;
  std::vector<std::string> removed_;
};

// The real file system, with every step recorded and any step made to fail on request.
class RecordingOps final : public AccountsFileOps {
 public:
  std::expected<void, IoError> create_directories(const std::filesystem::path& dir) override {
    return step("mkdir", [&] { return real_->create_directories(dir); });
  }
  std::expected<void, IoError> write_flushed(const std::filesystem::path& path, std::string_view bytes) override {
    return step("write+fsync " + path.filename().string(), [&] {
      if (before_write) before_write();
      return real_->write_flushed(path, bytes);
    });
  }
  std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return step("rename " + from.filename().string() + " " + to.filename().string(),
                [&] { return real_->rename(from, to); });
  }
  std::expected<void, IoError> flush_directory(const std::filesystem::path& dir) override {
    return step("fsync-dir", [&] { return real_->flush_directory(dir); });
  }
  void remove(const std::filesystem::path& path) override {
    record("remove " + path.filename().string());
    real_->remove(path);
  }
  void snapshot_taken() override {
    record("snapshot");
    if (after_snapshot) after_snapshot();
  }

  std::vector<std::string> steps() const {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    steps_.clear();
  }
  // Steps whose name starts with this text fail with EIO.
  void fail(std::string prefix) {
    std::lock_guard lock(mutex_);
    failing_ = std::move(prefix);
  }

  std::function<void()> before_write;
  std::function<void()> after_snapshot;

 private:
  void record(std::string name) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(name));
  }
  template <class F>
  std::expected<void, IoError> step(std::string name, F&& real) {
    bool fails = false;
    {
      std::lock_guard lock(mutex_);
      fails = !failing_.empty() && name.starts_with(failing_);
      steps_.push_back(name);
    }
    if (fails) return std::unexpected(IoError::from_errno(EIO));
    return real();
  }

  std::shared_ptr<AccountsFileOps> real_ = system_accounts_file_ops();
  mutable std::mutex mutex_;
  std::vector<std::string> steps_;
  std::string failing_;
};

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    static int counter = 0;
    root_ = std::filesystem::temp_directory_path() /
            ("qv-registry-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    data_dir_ = root_ / "data" / "quorvane";
  }
  ~RegistryTest() override {
    manager_.reset();
    runtime_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::shared_ptr<AccountManager> manager(ProfileFilesChoice profiles = ProfileFilesChoice::disabled()) {
    AccountOptions options;
    options.data_dir = data_dir_;
    options.secret_store = store_;
    options.profile_files = std::move(profiles);
    options.file_ops = ops_;
    manager_ = std::make_shared<AccountManager>(std::move(options));
    return manager_;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto done = runtime_.block_on(std::move(task));
    EXPECT_TRUE(done.has_value());
    return std::move(*done);
  }
  void run(boost::asio::awaitable<void> task) { EXPECT_TRUE(runtime_.block_on(std::move(task)).has_value()); }

  std::filesystem::path accounts_path() const { return data_dir_ / "accounts.json"; }

  std::filesystem::path root_;
  std::filesystem::path data_dir_;
  std::shared_ptr<MemoryStore> store_ = std::make_shared<MemoryStore>();
  std::shared_ptr<RecordingOps> ops_ = std::make_shared<RecordingOps>();
  std::shared_ptr<AccountManager> manager_;
  async::Runtime runtime_{2, 2};
};

}  // namespace qv::accounts::test
