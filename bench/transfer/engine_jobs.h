// One upload through run_upload and one download through run_download, as the queue calls them,
// with their journals; shared by the single-transfer and the in-flight benchmarks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/async/clock.h"
#include "core/transfer/checksums/full_object_checksum.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/download/download.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/upload/source_snapshot.h"
#include "core/transfer/upload/upload.h"
#include "platform/aws/s3/aws_request.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::bench {

// Runs a single transfer from a plain job description and turns the outcome into a few numbers for
// the benchmarks to print. Both coroutines first learn the identity of what they move, a snapshot
// of the local file or a HEAD of the object. They then put that identity into the transfer job and
// the journal header, open the journal, await the engine and remove the journal. Each failure on
// that path prints one line to stderr and gives nullopt. The job is taken by value, so it lives in
// the coroutine's frame whatever the caller does with its own copy.
struct EngineJob {
  std::shared_ptr<const aws::AwsClient> client;
  std::string region;
  std::string bucket;
  std::string key;
  // The part and range plans and the journal header's total are built from this number, so it must
  // be the real length of the file or object.
  std::uint64_t size = 0;
  std::filesystem::path folder;  // journals, and the download's destination
  std::filesystem::path source;  // the upload's file
};

// Exists only for a finished transfer. An upload fills both counts separately, while a download
// puts its fetched ranges in both.
struct EngineRunFacts {
  std::uint32_t parts = 0;  // parts of the plan, or ranges fetched
  std::uint32_t sent = 0;   // parts this run sent
  bool verified = false;    // a download checked against its CRC32
};

// The upload of `job.source` to `job.key`, written again on every run; a journal left by a run
// that was killed is resumed.
inline boost::asio::awaitable<std::optional<EngineRunFacts>> upload_one(EngineJob job) {
  namespace transfer = qv::transfer;
  auto snapshot = co_await transfer::snapshot_source_file(job.source);
  if (!snapshot) {
    std::fprintf(stderr, "snapshot: %s\n", core_error_display(snapshot.error()).c_str());
    co_return std::nullopt;
  }
  transfer::UploadJob upload;
  // Copied rather than moved, because the journal header below still reads the modification time
  // and file id from the snapshot.
  upload.snapshot = *snapshot;
  upload.client = s3::S3ClientHandle{"bench", job.region, job.client};
  upload.bucket = job.bucket;
  upload.key = job.key;
  upload.local_path = job.source;
  upload.size = job.size;
  upload.allow_overwrite = true;

  transfer::JournalStore store(job.folder / "journals");
  transfer::JournalHeader header;
  header.direction = transfer::TransferDirection::Upload;
  header.account_context_id = "bench";
  header.bucket = job.bucket;
  header.key = job.key;
  header.local_path = job.source.native();
  header.total_bytes = job.size;
  auto plan = transfer::plan_upload_parts(job.size, transfer::kUploadPartSize);
  // Without a plan the header falls back to the size that was asked for; otherwise it records the
  // size the plan settled on.
  header.part_size = plan ? plan->part_size : transfer::kUploadPartSize;
  header.source_modified_nanos = snapshot->modified_nanos;
  header.source_file_id = snapshot->file_id;
  auto journal = co_await transfer::open_transfer_journal(header, store);
  if (!journal) {
    std::fprintf(stderr, "journal: %s\n", core_error_display(journal.error()).c_str());
    co_return std::nullopt;
  }
  // These three are locals of the coroutine, so they stay alive while it is suspended in
  // run_upload.
  transfer::TransferControl control;
  transfer::ProgressState progress;
  async::SystemClock clock;
  auto done = co_await transfer::run_upload(upload, *journal, control, progress, clock);
  if (!done) {
    std::fprintf(stderr, "upload failed: %s\n", core_error_display(done.error()).c_str());
    co_return std::nullopt;
  }
  // Reached only after success: the failure return above skips it. The journal is moved from here
  // and must not be used afterwards.
  co_await transfer::remove_transfer_journal(std::move(*journal));
  co_return EngineRunFacts{done->part_count, done->parts_sent, false};
}

// The download of `job.key` to `job.folder`/`name`; the caller removes the file.
inline boost::asio::awaitable<std::optional<EngineRunFacts>> download_one(EngineJob job, std::string name) {
  namespace transfer = qv::transfer;
  const std::filesystem::path destination = job.folder / name;
  std::error_code ec;
  // A file left by an earlier run is cleared first. With an error_code a missing file does not
  // throw, and the result is ignored.
  std::filesystem::remove(destination, ec);
  aws::s3::HeadObjectRequest head{job.bucket, job.key};
  // S3 leaves stored checksums out of a HEAD reply unless asked, and the expected checksum below
  // is chosen from them.
  head.checksum_mode = true;
  auto info = co_await aws::s3::head_object(*job.client, head);
  if (!info) {
    std::fprintf(stderr, "HEAD failed: %s\n", info.error().message.c_str());
    co_return std::nullopt;
  }
  transfer::DownloadJob download;
  download.client = s3::S3ClientHandle{"bench", job.region, job.client};
  download.bucket = job.bucket;
  download.key = job.key;
  download.folder = job.folder;
  download.destination = destination;
  // The same ETag goes into the journal header below, so job and journal name the same content of
  // the object.
  download.expected_etag = info->etag;
  download.expected_checksum = transfer::preferred_full_object_checksum(info->checksums, info->etag);
  download.size = job.size;

  transfer::JournalStore store(job.folder / "journals");
  transfer::JournalHeader header;
  header.direction = transfer::TransferDirection::Download;
  header.account_context_id = "bench";
  header.bucket = download.bucket;
  header.key = download.key;
  header.local_path = destination.native();
  header.total_bytes = job.size;
  // Comes from the download's own range planner, not from the upload part size.
  header.part_size = transfer::plan_download_ranges(job.size).range_size;
  header.etag = download.expected_etag;
  auto journal = co_await transfer::open_transfer_journal(header, store);
  if (!journal) {
    std::fprintf(stderr, "journal: %s\n", core_error_display(journal.error()).c_str());
    co_return std::nullopt;
  }
  transfer::TransferControl control;
  transfer::ProgressState progress;
  async::SystemClock clock;
  auto done = co_await transfer::run_download(download, *journal, control, progress, clock);
  if (!done) {
    std::fprintf(stderr, "download failed: %s\n", core_error_display(done.error()).c_str());
    co_return std::nullopt;
  }
  co_await transfer::remove_transfer_journal(std::move(*journal));
  // has_value() keeps whether some checksum kind was verified, not which one.
  co_return EngineRunFacts{done->ranges_fetched, done->ranges_fetched, done->verified_kind.has_value()};
}

}  // namespace qv::bench
