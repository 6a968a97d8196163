/*
 * Prepares the bytes of an upload request and explains failures that come from them. upload_body
 * turns a file range into a request body on a blocking thread, through read_source_bytes for small
 * ranges and open_source_range for the others. When sending fails, upload_body_error takes a fresh
 * snapshot of the file and compares it with the job's to tell a changed file from an unreadable
 * one. The remaining helpers advance an atomic progress counter and pick the field that holds a
 * checksum.
 */
#include "core/transfer/upload/upload_steps.h"

#include <span>

#include "core/blocking/blocking.h"
#include "core/log/log.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/upload/source_snapshot.h"
#include "core/transfer/upload/upload_source_body.h"
#include "platform/aws/s3/aws_request_failure.h"

namespace qv::transfer {

CoreError source_changed_error(const std::filesystem::path& path) {
  return CoreError::conflict(path_text(path),
                             "The file changed while it was being uploaded, so the upload was abandoned. Start it "
                             "again to upload the current version.");
}

std::expected<std::string, SourceOpenFailure> read_source_bytes(const std::filesystem::path& path,
                                                                const SourceSnapshot& snapshot, std::uint64_t offset,
                                                                std::uint64_t length) {
  auto body = open_source_range(path, snapshot, offset, length);
  if (!body) return std::unexpected(std::move(body.error()));
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t done = 0;
  // A read may return fewer bytes than asked, so the loop goes on until the buffer is full. With
  // length 0 it does not run, though the file has still been opened and checked.
  while (done < bytes.size()) {
    auto n = body->read(std::as_writable_bytes(std::span(bytes.data() + done, bytes.size() - done)));
    if (!n) return std::unexpected(SourceOpenFailure{false, n.error().message()});
    if (*n == 0) return std::unexpected(SourceOpenFailure{true, "the file ended early"});
    done += *n;
  }
  return bytes;
}

boost::asio::awaitable<std::expected<aws::http::RequestBody, CoreError>> upload_body(std::filesystem::path path,
                                                                                     SourceSnapshot snapshot,
                                                                                     std::uint64_t offset,
                                                                                     std::uint64_t length) {
  // A small body is read whole in the job that opens it, so its checksum and its sending need
  // no further trips to the pool.
  auto open = [path, snapshot, offset, length]() -> std::expected<aws::http::RequestBody, SourceOpenFailure> {
    // The limit is inclusive: 65,536 bytes are held in memory, while 65,537 are streamed and keep
    // the file open as long as the body lives.
    if (length <= kInMemoryUploadBody) {
      auto bytes = read_source_bytes(path, snapshot, offset, length);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      return aws::http::RequestBody(std::move(*bytes));
    }
    auto body = open_source_range(path, snapshot, offset, length);
    if (!body) return std::unexpected(std::move(body.error()));
    return aws::http::RequestBody(std::move(*body));
  };
  auto task = run_blocking_task(std::move(open));
  auto ran = co_await std::move(task);
  std::string text;
  // There are two layers of failure: ran is empty when the task itself failed, *ran when the task
  // finished but could not open or read the file.
  if (!ran) {
    text = "background task failed";
  } else if (*ran) {
    co_return std::move(**ran);
  } else if (ran->error().changed) {
    QV_WARN(kUploadTarget, "the source file is no longer the one that was planned", log::field("path", path_text(path)),
            log::field("err", ran->error().text));
    co_return std::unexpected(source_changed_error(path));
  } else {
    text = ran->error().text;
  }
  QV_WARN(kUploadTarget, "could not read an upload part", log::field("path", path_text(path)), log::field("err", text));
  co_return std::unexpected(CoreError::internal("The file being uploaded could not be read."));
}

namespace {

// The client reads a streamed body twice, for its checksum and to send it; either may fail.
bool body_cut_short(const aws::AwsFailure& failure) {
  // A missing cause and one of another type both give null here and count as not cut short.
  const auto* cause = dynamic_cast<const aws::HttpErrorCause*>(failure.cause.get());
  return cause && cause->error().reason == aws::http::HttpErrorReason::body_source_failed;
}

// The bytes that arrived are not those the digests were worked out from.
bool digest_refused(const aws::AwsFailure& failure) {
  return failure.failure_class == aws::FailureClass::Service && failure.code &&
         (*failure.code == "BadDigest" || *failure.code == "XAmzContentSHA256Mismatch");
}

}  // namespace

boost::asio::awaitable<std::optional<CoreError>> upload_body_error(const aws::AwsFailure& failure, const UploadJob& job,
                                                                   bool part) {
  const bool cut_short = body_cut_short(failure);
  const bool unreadable = cut_short || failure.failure_class == aws::FailureClass::Construction;
  if (!unreadable && !digest_refused(failure)) co_return std::nullopt;
  auto now_op = snapshot_source_file(job.local_path);
  auto now = co_await std::move(now_op);
  // A file that can no longer be snapshotted counts as changed.
  const bool changed = !now || !same_source(job.snapshot, *now);
  // The file is still the planned one and no read of it failed, so the caller is left with the
  // original failure.
  if (!changed && !cut_short) co_return std::nullopt;
  // A single upload whose body was unreadable gets Internal even when the file changed; a part
  // gets it just when the file is unchanged. A changed file behind a part's unreadable body, or
  // behind a refused digest in either kind of upload, falls through to the Conflict below.
  if (unreadable && (!part || !changed)) {
    QV_WARN(kUploadTarget, "could not read an upload part", log::field("path", path_text(job.local_path)),
            log::field("err", changed ? "the file changed while it was being sent" : "the file could not be read"));
    co_return CoreError::internal("The file being uploaded could not be read.");
  }
  QV_WARN(kUploadTarget, "the file changed while it was being uploaded; the upload was abandoned",
          log::field("bucket", job.bucket));
  co_return source_changed_error(job.local_path);
}

void credit_progress(ProgressState& progress, std::uint64_t n, std::uint64_t total) {
  std::uint64_t cur = progress.bytes_done.load(std::memory_order_relaxed);
  for (;;) {
    // With 90 of 100 done, n = 20 finds room for 10 and next becomes 100. A counter already at or
    // past total is left alone.
    const std::uint64_t room = cur < total ? total - cur : 0;
    const std::uint64_t next = cur + std::min(n, room);
    // A failed exchange loads the current value into cur, so the room is worked out afresh before
    // the next try.
    if (next == cur || progress.bytes_done.compare_exchange_weak(cur, next, std::memory_order_relaxed)) return;
  }
}

std::optional<std::string>& checksum_slot(aws::s3::Checksums& sums, UploadChecksum checksum) {
  switch (checksum) {
    case UploadChecksum::CRC64NVME:
      return sums.crc64nvme;
    case UploadChecksum::SHA256:
      return sums.sha256;
    case UploadChecksum::CRC32:
      break;
  }
  return sums.crc32;
}

const std::optional<std::string>& checksum_slot(const aws::s3::Checksums& sums, UploadChecksum checksum) {
  // The cast lets both overloads share one choice of field; nothing is written, and the result is
  // const again.
  return checksum_slot(const_cast<aws::s3::Checksums&>(sums), checksum);
}

}  // namespace qv::transfer
