// The upload engine against a loopback S3 peer: a client, a journal store, source files and
// the pieces of a run.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/clock.h"
#include "core/s3/s3_clients.h"
#include "core/errors/core_error.h"
#include "core/log/log.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/local/checksum_file.h"
#include "core/transfer/upload/source_snapshot.h"
#include "core/transfer/upload/upload.h"
#include "core/transfer/upload/upload_part_plan.h"
#include "platform/aws/s3/s3_object.h"
#include "s3_test_support.h"
#include "tests/support/test_support.h"

namespace qv::transfer::upload_test {

using namespace std::chrono_literals;

// Waits between part attempts are taken at once, so retries cost no time; `on_sleep` runs at
// each, so a test can pause or cancel the transfer at a known point.
class InstantClock final : public async::Clock {
 public:
  // Both clocks read real time although sleep_until returns at once, so after a wait now() can
  // still be earlier than the instant that was waited for.
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  boost::asio::awaitable<std::expected<void, async::AsyncError>> sleep_until(Instant) override {
    ++sleeps;
    // The hook runs before the wait completes, so a pause or cancel made in it is in place when
    // the engine resumes.
    if (on_sleep) on_sleep();
    co_return std::expected<void, async::AsyncError>{};
  }
  std::function<void()> on_sleep;
  std::atomic<int> sleeps{0};
};

// Bytes that differ from part to part, so a part sent at the wrong offset shows.
inline std::string pattern_bytes(std::size_t size, unsigned seed = 1) {
  std::string out(size, '\0');
  // An xorshift generator: the same seed gives the same bytes, and a shorter result is a prefix of
  // a longer one with that seed. A zero state would yield zeros for good, so the seed must not
  // equal this constant; small seeds are fine.
  std::uint32_t x = 2463534242u ^ seed;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}

// bytes_done is the progress counter as it stood once the run had ended, and it includes any
// bytes_before the run was started with.
struct RunOutcome {
  std::expected<UploadResult, CoreError> result;
  std::uint64_t bytes_done = 0;
};

// The usual course is init_peer, write_source, job_for, upload, then object_bytes or head to see
// what reached the peer. init_peer has to come first, because job_for copies client_ into the job
// and the read helpers dereference it.
class UploadPeerTest : public aws::test::RequestTest {
 protected:
  void init_peer(const std::string& url, aws::Credentials creds) {
    ::setenv("QV_LOG", "warn,quorvane_core=info", 0);
    ::setenv("NO_COLOR", "1", 0);
    // The variables are set before logging starts. Their overwrite flag is 0, so values already in
    // the environment win, and a stricter QV_LOG there can hide lines that tests search for.
    log::init_logging();
    client_ = s3::S3ClientHandle{"acct-up", "us-east-1",
                                     std::make_shared<const aws::AwsClient>(make_client(url, std::move(creds)))};
  }

  std::filesystem::path write_source(const std::string& name, const std::string& bytes) {
    auto path = dir_ / name;
    testing::write_file(path, bytes);
    return path;
  }

  SourceSnapshot snapshot(const std::filesystem::path& path) {
    auto s = run(snapshot_source_file(path));
    // ASSERT cannot be used in a function that returns a value, so a failure is recorded here and
    // an empty snapshot goes back.
    EXPECT_TRUE(s.has_value()) << (s ? "" : core_error_display(s.error()));
    return s.value_or(SourceSnapshot{});
  }

  UploadJob job_for(const std::filesystem::path& path, const std::string& key, std::uint64_t part_size = 4096) {
    UploadJob job;
    job.snapshot = snapshot(path);
    job.client = client_;
    job.bucket = bucket_;
    job.key = key;
    job.local_path = path;
    // The size comes from the snapshot and not from a fresh look at the file, so job and snapshot
    // agree even if the file changes later.
    job.size = job.snapshot.size;
    job.part_size = part_size;
    return job;
  }

  // Describes the job as the journal records it, including the source's modification time and file
  // id taken from the snapshot.
  JournalHeader header_for(const UploadJob& job) {
    JournalHeader h;
    h.direction = TransferDirection::Upload;
    h.account_context_id = job.client.account_context_id;
    h.bucket = job.bucket;
    h.key = job.key;
    h.local_path = job.local_path.string();
    h.total_bytes = job.size;
    // The plan has its own part size, which the header must carry in place of the requested one;
    // the request is used when no plan can be made.
    auto plan = plan_upload_parts(job.size, job.part_size);
    h.part_size = plan ? plan->part_size : job.part_size;
    h.source_modified_nanos = job.snapshot.modified_nanos;
    h.source_file_id = job.snapshot.file_id;
    return h;
  }

  // The future of a test run needs a default-constructible value: the journal travels boxed.
  static boost::asio::awaitable<std::shared_ptr<std::expected<TransferJournal, CoreError>>> open_boxed(
      JournalHeader header, JournalStore& store) {
    auto op = open_transfer_journal(std::move(header), store);
    co_return std::make_shared<std::expected<TransferJournal, CoreError>>(co_await std::move(op));
  }
  TransferJournal open_journal(const UploadJob& job) {
    auto j = run(open_boxed(header_for(job), store_));
    EXPECT_TRUE(j->has_value()) << (*j ? "" : core_error_display(j->error()));
    return std::move(**j);
  }

  // Runs the engine on a journal the caller keeps, which lets a test continue an earlier transfer.
  // bytes_before is what the counter already shows when the run begins.
  RunOutcome upload(const UploadJob& job, TransferJournal& journal, std::uint64_t bytes_before = 0) {
    ProgressState progress;
    progress.bytes_done = bytes_before;
    auto result = run(run_upload(job, journal, control_, progress, clock_));
    return {std::move(result), progress.bytes_done.load()};
  }
  RunOutcome upload(const UploadJob& job) {
    // This journal lives for one call; a test that wants to inspect or reuse it opens its own and
    // calls the other overload.
    auto journal = open_journal(job);
    return upload(job, journal);
  }

  // The object's bytes, or none when the key holds nothing.
  std::optional<std::string> object_bytes(const std::string& key) {
    aws::s3::GetObjectRequest get;
    get.bucket = bucket_;
    get.key = key;
    auto got = run(aws::s3::get_object(*client_.client, std::move(get)));
    // A request that fails for another reason answers none as well.
    if (!got || !got->body) return std::nullopt;
    return *got->body;
  }
  std::optional<aws::s3::ObjectInfo> head(const std::string& key) {
    aws::s3::HeadObjectRequest h;
    h.bucket = bucket_;
    h.key = key;
    // S3 leaves the stored checksums out of a HEAD answer unless they are asked for.
    h.checksum_mode = true;
    auto got = run(aws::s3::head_object(*client_.client, std::move(h)));
    if (!got) return std::nullopt;
    return std::move(*got);
  }
  std::string local_checksum(const std::filesystem::path& path, ChecksumKind kind) {
    auto sum = run(checksum_file(path, kind));
    EXPECT_TRUE(sum.has_value());
    return sum.value_or("");
  }

  // Members are built in the order of declaration, and both dir_ and store_ take their paths from
  // temp_, so it has to stay above them. It is also destroyed after them.
  testing::TempDir temp_;
  std::filesystem::path dir_ = temp_.path();
  JournalStore store_{temp_.path() / "transfers"};
  s3::S3ClientHandle client_;
  std::string bucket_ = "up";
  TransferControl control_;
  InstantClock clock_;
};

}  // namespace qv::transfer::upload_test
