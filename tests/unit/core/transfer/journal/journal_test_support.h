// Shared pieces of the journal tests: a runtime, a journal folder, headers, a file-system seam
// that fails chosen steps, and captured log text.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "core/log/log.h"
#include "core/transfer/journal/journal_file_ops.h"
#include "core/transfer/journal/journal_format.h"
#include "core/transfer/journal/journal_name_locks.h"
#include "core/transfer/journal/journal_store.h"
#include "tests/support/test_support.h"

namespace qv::transfer::jtest {

namespace fs = std::filesystem;

// The real file system, with a log of the steps taken and steps that fail on demand.
class SeamOps final : public JournalFileOps {
 public:
  // Each override logs its step first and reaches the real file operation only if step() finds no
  // failure to inject, so an injected error leaves the disk untouched.
  std::expected<void, IoError> create_directories(const fs::path& dir) override {
    if (auto f = step("mkdir")) return std::unexpected(*f);
    return JournalFileOps::create_directories(dir);
  }
  std::expected<void, IoError> write_synced(const fs::path& path, std::string_view bytes) override {
    // The step name carries only the last path component. A prefix of "write " therefore matches a
    // write to any file, and "write x" only writes to files whose names begin with x, in whatever
    // folder.
    if (auto f = step("write " + path.filename().string())) return std::unexpected(*f);
    return JournalFileOps::write_synced(path, bytes);
  }
  std::expected<int, IoError> open_append(const fs::path& path) override {
    if (auto f = step("open " + path.filename().string())) return std::unexpected(*f);
    return JournalFileOps::open_append(path);
  }
  std::expected<void, IoError> append_synced(int fd, std::string_view bytes) override {
    // Only a descriptor is at hand here, so the step has no file name and a failure rule for
    // appends hits whichever file is being appended to.
    if (auto f = step("append")) return std::unexpected(*f);
    return JournalFileOps::append_synced(fd, bytes);
  }
  std::expected<void, IoError> rename(const fs::path& from, const fs::path& to) override {
    if (auto f = step("rename")) return std::unexpected(*f);
    return JournalFileOps::rename(from, to);
  }
  std::expected<void, IoError> remove(const fs::path& path) override {
    if (auto f = step("remove " + path.filename().string())) return std::unexpected(*f);
    return JournalFileOps::remove(path);
  }
  std::expected<void, IoError> sync_directory(const fs::path& dir) override {
    if (auto f = step("syncdir")) return std::unexpected(*f);
    return JournalFileOps::sync_directory(dir);
  }

  // Steps whose name starts with `prefix` fail with EIO, `times` times.
  void fail(std::string prefix, int times = 1) {
    // Rules add up rather than replace each other, and one that is used up stays in the list with
    // a count of 0, where step() passes over it.
    std::lock_guard lock(mutex_);
    failures_.push_back({std::move(prefix), times});
  }
  std::vector<std::string> steps() {
    std::lock_guard lock(mutex_);
    return steps_;
  }
  void clear() {
    // Only the log is emptied. Failures still armed stay armed, so a test can drop the steps of
    // its setup after calling fail().
    std::lock_guard lock(mutex_);
    steps_.clear();
  }

 private:
  struct Failure {
    std::string prefix;
    int times;
  };
  // Logs the step, then looks for the first rule in insertion order that matches and has uses
  // left; only that rule is charged. With fail("write", 1) and then fail("write a", 1), a first
  // write to "a" uses the first rule, a second write to "a" the second, and a third goes through.
  std::optional<IoError> step(std::string name) {
    std::lock_guard lock(mutex_);
    steps_.push_back(name);
    for (Failure& f : failures_) {
      if (f.times > 0 && name.starts_with(f.prefix)) {
        --f.times;
        // The log entry is marked, not `name`, so the steps of a failed run read as "append
        // (failed)".
        steps_.back() += " (failed)";
        return IoError::from_errno(EIO);
      }
    }
    return std::nullopt;
  }
  // Guards both lists. step() lets go of it before the real file operation starts, so slow I/O
  // never holds up steps() or fail() on another thread.
  std::mutex mutex_;
  std::vector<std::string> steps_;
  std::vector<Failure> failures_;
};

// The sizes make an upload of 20 MiB in 8 MiB parts: two full parts and a last one of 4 MiB.
inline JournalHeader upload_header(std::string key = "docs/a.bin") {
  JournalHeader h;
  h.direction = TransferDirection::Upload;
  h.account_context_id = "acc-1";
  h.bucket = "bkt";
  h.key = std::move(key);
  h.local_path = "/home/u/a.bin";
  h.total_bytes = 20u << 20;
  h.part_size = 8u << 20;
  h.source_modified_nanos = 1700000000123456789;
  h.source_file_id = 42;
  h.created_at = 1700000000000;
  return h;
}

// Same sizes as the upload header, but the remote object is identified by its etag, where the
// upload has the local file's modification time and id.
inline JournalHeader download_header(std::string key = "docs/a.bin") {
  JournalHeader h;
  h.direction = TransferDirection::Download;
  h.account_context_id = "acc-1";
  h.bucket = "bkt";
  h.key = std::move(key);
  h.local_path = "/home/u/Downloads/a.bin";
  h.total_bytes = 20u << 20;
  h.part_size = 8u << 20;
  h.etag = "\"etag-1\"";
  h.created_at = 1700000000000;
  return h;
}

// The etag keeps its quotes as part of the value: part(3) has the five characters "p3" with a
// quote at each end... and a size of 8 MiB unless told otherwise.
inline JournalPart part(std::uint32_t n, std::uint64_t bytes = 8u << 20) {
  return JournalPart{n, bytes, "\"p" + std::to_string(n) + "\"", std::nullopt};
}

// The journal text a header and parts make, as the store writes it.
inline std::string journal_text(const JournalHeader& h, const std::vector<JournalPart>& parts = {}) {
  std::string text = serialize_journal_header(h);
  // The line break is added here for parts only; the header's text is used exactly as its
  // serializer returns it.
  for (const JournalPart& p : parts) text += serialize_journal_part(p) + "\n";
  return text;
}

class JournalTest : public ::testing::Test {
 protected:
  // The last argument 0 of setenv keeps a value already in the environment, so a developer can
  // choose another log level from outside. Both variables are set before logging starts.
  JournalTest() {
    ::setenv("QV_LOG", "warn,quorvane_core=debug", 0);
    ::setenv("NO_COLOR", "1", 0);
    log::init_logging();
  }
  // A destructor's body runs before the members are destroyed, so the runtime is stopped while the
  // store and the temporary folder still exist.
  ~JournalTest() override { runtime.stop(); }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto out = runtime.block_on(std::move(task));
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }
  void run(boost::asio::awaitable<void> task) { EXPECT_TRUE(runtime.block_on(std::move(task)).has_value()); }

  fs::path dir() const { return temp.path() / "transfers"; }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code overload a missing folder gives an empty list instead of an exception,
    // so names() also works before the store has created anything. The order of directory entries
    // is unspecified, hence the sort.
    for (const auto& e : fs::directory_iterator(dir(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Declaration order matters: the store's initializer reads both temp and ops, so they must come
  // before it.
  qv::testing::TempDir temp;
  // The store gets the same object, so a test can arm failures and read steps after the store has
  // been built.
  std::shared_ptr<SeamOps> ops = std::make_shared<SeamOps>();
  JournalStore store{temp.path() / "transfers", ops};
  async::Runtime runtime{2};
};

}  // namespace qv::transfer::jtest
