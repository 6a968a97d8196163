// Shared pieces of the sync store tests: jobs, stored files and captured log lines.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "core/sync/jobs/job_store.h"
#include "core/sync/jobs/job_types.h"
#include "tests/support/test_support.h"

namespace qv::sync::testing {

// The defaults give every job the same account, bucket and prefix, so two default jobs share one
// bucket location. Tests about overlaps must pass their own values; the store tests can leave
// them, since the store accepts such a list.
inline StoredJob sample_job(std::string id, std::filesystem::path folder, std::string bucket = "b",
                            std::string prefix = "p/", std::string account = "acct-1") {
  StoredJob job;
  job.job_id = std::move(id);
  job.account_context_id = std::move(account);
  job.bucket = std::move(bucket);
  job.prefix = std::move(prefix);
  job.folder = std::move(folder);
  job.direction = SyncDirection::TwoWay;
  job.interval_secs = 300;
  job.enabled = true;
  job.created_at = 1700000000000;
  return job;
}

// Standard error of the calls made inside `body`.
template <class F>
std::string captured_log(F&& body) {
  ::testing::internal::CaptureStderr();
  // Runs between the start and end of the capture. GoogleTest allows one capture of standard error
  // at a time, so calls must not be nested.
  body();
  return ::testing::internal::GetCapturedStderr();
}

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace qv::sync::testing

namespace qv::sync::testing {

// The real file system, with steps that can be made to fail.
class FaultyJobsFileOps final : public JobsFileOps {
 public:
  // An empty field lets the step through to the real file system. A set one makes every call of
  // that step fail with the given code until it is cleared.
  std::optional<std::errc> fail_size, fail_read, fail_rename;

  std::expected<std::uint64_t, IoError> file_size(const std::filesystem::path& path) override {
    // Returns before the real call, so the file on disk is not touched by a step that is made to
    // fail.
    if (fail_size) return std::unexpected(IoError{std::make_error_code(*fail_size), "stat refused"});
    return real_->file_size(path);
  }
  std::expected<std::string, IoError> read(const std::filesystem::path& path, std::size_t limit) override {
    if (fail_read) return std::unexpected(IoError{std::make_error_code(*fail_read), "read refused"});
    return real_->read(path, limit);
  }
  // Passed on unchanged, as are atomic writes, so a write that reached the disk would show in the
  // file's bytes.
  bool exists(const std::filesystem::path& path) override { return real_->exists(path); }
  std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (fail_rename) return std::unexpected(IoError{std::make_error_code(*fail_rename), "rename refused"});
    return real_->rename(from, to);
  }
  std::expected<void, IoError> write_atomically(const std::filesystem::path& target, const std::filesystem::path& temp,
                                                std::string_view bytes) override {
    return real_->write_atomically(target, temp, bytes);
  }

 private:
  std::shared_ptr<JobsFileOps> real_ = system_jobs_file_ops();
};

// GoogleTest builds a new fixture for each test, so each one starts with its own empty directory.
class SyncTest : public ::testing::Test {
 protected:
  SyncTest() {
    ::setenv("QV_LOG", "warn,quorvane_core=debug", 0);
    ::setenv("NO_COLOR", "1", 0);
    // Called after the variables are set, so that they are in place when logging starts. The last
    // argument 0 keeps values already in the environment, which lets a developer choose another
    // log level; tests that look for log lines depend on that choice.
    log::init_logging();
  }
  qv::testing::TempDir dir;
};

}  // namespace qv::sync::testing
