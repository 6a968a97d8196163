// The copy engine against the S3 fake: clients of two keys, a journal store, seeded objects
// and the pieces of a run.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/async/clock.h"
#include "core/s3/s3_clients.h"
#include "core/copy/copy_or_move.h"
#include "core/errors/core_error.h"
#include "core/log/log.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/journal/journal_store.h"
#include "fake_peer.h"
#include "platform/crypto/crypto.h"
#include "platform/aws/s3/s3_object.h"
#include "s3_test_support.h"
#include "tests/support/test_support.h"

namespace qv::transfer::copy_test {

// Retry waits are taken at once.
class CopyInstantClock final : public async::Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  // Ignores the requested time and succeeds at once. As now() keeps to the real clock, time does
  // not jump to the deadline that was asked for.
  boost::asio::awaitable<std::expected<void, async::AsyncError>> sleep_until(Instant) override {
    ++sleeps;
    co_return std::expected<void, async::AsyncError>{};
  }
  // Atomic so that it can be read while a copy runs on another thread.
  std::atomic<int> sleeps{0};
};

// The small minimum part size allows multipart copies of a few kilobytes. Both buckets belong to
// one key, so a single client can copy between them on the server.
inline constexpr const char* kCopyFakeConfig =
    R"({"region": "us-east-1", "min_part_size": 1024,
        "keys": [{"access_key": "AKIDCOPYENGINE", "secret_key": "copy-secret", "account": "111122223333"}],
        "buckets": [{"name": "src"}, {"name": "dst"}]})";

// The progress is kept beside the result because it matters after a failure too, where abandoned
// work must not stay counted.
struct CopyRun {
  std::expected<TransferVerification, CopyFailure> result;
  std::uint64_t bytes_done = 0;
};

// Holds what a run of the engine needs: the fake, a client, a journal store in a temporary
// directory, a control and the instant clock. A test seeds an object, builds a job with job_for
// and calls copy; head and object_bytes look at the outcome.
class CopyPeerTest : public aws::test::RequestTest {
 protected:
  // One fake serves the whole suite and is owned through the raw pointer until TearDownTestSuite;
  // SetUp clears it for the next test.
  static void SetUpTestSuite() { fake_ = new browse::test::FakeS3(kCopyFakeConfig); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->ok()) << "the S3 fake did not start";
    fake_->reset();
    ::setenv("QV_LOG", "warn,quorvane_core=info", 0);
    ::setenv("NO_COLOR", "1", 0);
    // The two variables are set before this call, and with a last argument of 0, so values already
    // in the environment win.
    log::init_logging();
    client_ = s3::S3ClientHandle{
        "acct-copy", "us-east-1",
        std::make_shared<const aws::AwsClient>(make_client(fake_->url(), aws::Credentials("AKIDCOPYENGINE",
                                                                                          "copy-secret")))};
  }

  // Puts `body` at bucket/key from outside the engine; answers its ETag.
  std::string seed(const std::string& bucket, const std::string& key, const std::string& body,
                   const std::optional<std::string>& checksum = "CRC32", const nlohmann::json& headers = {}) {
    // The body travels as base64 because a JSON string cannot carry arbitrary bytes.
    nlohmann::json req = {
        {"bucket", bucket},
        {"key", key},
        {"body_b64", aws::base64(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()))}};
    if (checksum) req["checksum_algorithm"] = *checksum;
    // The default argument is a null json and sends no headers field.
    if (!headers.is_null()) req["headers"] = headers;
    return fake_->control("POST", "s3/objects", req).value("etag", "");
  }

  // Goes through the real client, so it appears in the fake's log as a HeadObject; tests that
  // count those must include their own calls.
  std::optional<aws::s3::ObjectInfo> head(const std::string& bucket, const std::string& key) {
    aws::s3::HeadObjectRequest h;
    h.bucket = bucket;
    h.key = key;
    // Needed for the checksums, which tests copy into their job.
    h.checksum_mode = true;
    auto got = run(aws::s3::head_object(*client_.client, std::move(h)));
    if (!got) return std::nullopt;
    return std::move(*got);
  }
  // Gives nullopt for a missing object as well as for a failed read. It is logged as a GetObject.
  std::optional<std::string> object_bytes(const std::string& bucket, const std::string& key) {
    aws::s3::GetObjectRequest get;
    get.bucket = bucket;
    get.key = key;
    auto got = run(aws::s3::get_object(*client_.client, std::move(get)));
    if (!got || !got->body) return std::nullopt;
    return *got->body;
  }

  // Plans a copy from src to dst with one client on both sides. The source has to be seeded first,
  // as its head is read here; if that fails, the job's head keeps its defaults. The checksum is
  // not filled in, so a test wanting more than a size check has to set it.
  CopyJob job_for(const std::string& source_key, const std::string& destination_key) {
    CopyJob job;
    job.source_client = client_;
    job.destination_client = client_;
    job.source_bucket = "src";
    job.source_key = source_key;
    job.destination_bucket = "dst";
    job.destination_key = destination_key;
    if (auto h = head("src", source_key)) {
      job.head.etag = h->etag;
      job.head.size = h->size;
      job.head.version_id = h->version_id;
    }
    return job;
  }

  // Mirrors the job as it is now, so changes to its destination or head have to be made before
  // this call.
  JournalHeader header_for(const CopyJob& job) {
    JournalHeader h;
    h.direction = job.move ? TransferDirection::Move : TransferDirection::Copy;
    h.account_context_id = job.source_client.account_context_id;
    h.bucket = job.source_bucket;
    h.key = job.source_key;
    h.total_bytes = job.head.size;
    h.etag = job.head.etag;
    h.destination_account_context_id = job.destination_client.account_context_id;
    h.destination_bucket = job.destination_bucket;
    h.destination_key = job.destination_key;
    return h;
  }
  // The header is taken by value so that the coroutine owns it; the store is a reference and must
  // outlive the run. The result is boxed, so run hands back a shared pointer and open_journal
  // moves the journal out of it.
  static boost::asio::awaitable<std::shared_ptr<std::expected<TransferJournal, CoreError>>> open_boxed(
      JournalHeader header, JournalStore& store) {
    auto op = open_transfer_journal(std::move(header), store);
    co_return std::make_shared<std::expected<TransferJournal, CoreError>>(co_await std::move(op));
  }
  TransferJournal open_journal(JournalHeader header) {
    auto j = run(open_boxed(std::move(header), store_));
    EXPECT_TRUE(j->has_value()) << (*j ? "" : core_error_display(j->error()));
    return std::move(**j);
  }

  CopyRun copy(const CopyJob& job, TransferJournal& journal, const CopyLimits& limits = {}) {
    // New for each run, so bytes_done counts this copy alone.
    ProgressState progress;
    auto result = run(run_copy_or_move(job, journal, control_, progress, clock_, limits));
    // Read after run has returned, when the count is final.
    return {std::move(result), progress.bytes_done.load()};
  }
  // For tests that need nothing from the journal: opens a matching one and uses the default
  // limits.
  CopyRun copy(const CopyJob& job) {
    auto journal = open_journal(header_for(job));
    return copy(job, journal);
  }

  static browse::test::FakeS3* fake_;
  testing::TempDir temp_;
  // Built from temp_, which therefore has to be declared above it.
  JournalStore store_{temp_.path() / "transfers"};
  s3::S3ClientHandle client_;
  // Belongs to one test, so a cancel does not reach the next.
  TransferControl control_;
  CopyInstantClock clock_;
};
// Inline, so several test files can include this header without defining the pointer twice.
inline browse::test::FakeS3* CopyPeerTest::fake_ = nullptr;

}  // namespace qv::transfer::copy_test
