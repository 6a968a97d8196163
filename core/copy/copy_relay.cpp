/*
 * Copies an object by reading it from the source into memory and sending the same bytes to the
 * destination, in one PutObject or part by part. relay_part_download is the read half of both
 * ways: it fills a buffer, computes the CRC32 as chunks arrive and counts them as progress. The
 * attempt functions join that read to one upload and are what run_part_with_retry repeats, so a
 * failed attempt takes back its count and the next one reads again. For parts,
 * relay_multipart_copy runs begin_multipart_copy, run_copy_parts and finish_multipart_copy in that
 * order.
 */
#include "core/copy/copy_relay.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/aws/error_mapping.h"
#include "core/copy/copy_multipart.h"
#include "core/copy/copy_parts.h"
#include "core/copy/copy_request_fields.h"
#include "core/copy/copy_source.h"
#include "core/log/log.h"
#include "core/transfer/control/part_retry.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/upload/write_condition.h"
#include "platform/aws/s3/s3_answer_text.h"
#include "platform/aws/s3/s3_multipart.h"
#include "platform/aws/s3/s3_object.h"
#include "platform/checksum/checksum.h"
#include "platform/crypto/crypto.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;
constexpr std::string_view kRelayTarget = "quorvane_core::transfer::copy";

// The sink can only answer false to stop the request; this keeps the reason, so that the reader
// can tell a cancel from a body that is too long.
enum class RelayStop { None, TooLong, Cancelled };

// What the body sink saw; the sink runs on the client's strand, the reader after the request.
struct RelayBody {
  std::string bytes;
  std::uint32_t crc = 0;
  // The exact byte count asked for: the sink refuses more, and the check after the request refuses
  // less.
  std::uint64_t expected = 0;
  RelayStop stop = RelayStop::None;
};

// Part buffers of one relayed copy, handed from part to part: a copy allocates as many as it
// has parts in flight, and the allocator is not left holding a fresh 8 MiB block per part.
class RelayBuffers {
 public:
  // Returns an empty string when none is free; relay_part_download then reserves the room.
  std::string take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return {};
    std::string out = std::move(free_.back());
    free_.pop_back();
    return out;
  }
  void give(std::string buffer) {
    std::lock_guard lock(mutex_);
    // Two matches the most parts relay_multipart_copy has in flight; a further buffer is simply
    // freed.
    if (free_.size() < 2) free_.push_back(std::move(buffer));
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> free_;
};

// The relayed bytes as a body the client reads in place. A body held as a string is copied
// for the request, which would double what a relay keeps in memory.
aws::http::RequestBody relay_request_body(const std::shared_ptr<const std::string>& data) {
  if (data->empty()) return std::string();
  // Shared because read and rewind are separate closures that must see one position. The read
  // closure also holds data, which keeps the bytes alive as long as the body.
  auto offset = std::make_shared<std::size_t>(0);
  aws::http::StreamBody body;
  body.length = data->size();
  body.read = [data, offset](std::span<std::byte> dest) -> std::expected<std::size_t, std::error_code> {
    // Ten bytes read through a 4-byte dest come out as 4, 4, 2 and then 0, which marks the end.
    const std::size_t n = std::min(dest.size(), data->size() - *offset);
    std::memcpy(dest.data(), data->data() + *offset, n);
    *offset += n;
    return n;
  };
  body.rewind = [offset] {
    *offset = 0;
    return true;
  };
  return body;
}

asio::awaitable<std::expected<CopyOutcome, CoreError>> relay_single_attempt(const CopyJob& job,
                                                                            TransferControl& control,
                                                                            ProgressState& progress) {
  // Without a range the whole object is read, and its size must equal the one in the job's head.
  auto read_op = relay_part_download(job, std::nullopt, job.head.size, control, progress);
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(std::move(read.error()));
  aws::s3::PutObjectRequest put;
  put.bucket = job.destination_bucket;
  put.key = job.destination_key;
  put.body = relay_request_body(std::make_shared<const std::string>(std::move(read->bytes)));
  put.content_type = job.head.content_type;
  put.content = copy_content_headers(job.head);
  put.metadata = job.head.metadata;
  put.checksum_algorithm = "CRC32";
  // This is the CRC of the bytes as downloaded, so S3 refuses the upload if they change on the way
  // there.
  put.checksums.crc32 = crc32_text(read->crc32);
  set_write_condition(job.overwrite, job.replace_etag, put.if_none_match, put.if_match);
  put.send_once = true;
  auto op = aws::s3::put_object(*job.destination_client.client, std::move(put));
  auto answer = co_await std::move(op);
  if (!answer) {
    // The bytes of this attempt are read again by the next one.
    progress.take_back(job.head.size);
    co_return std::unexpected(aws_errors::map_s3_sdk_error(
        "PutObject(copy)", answer.error(), {.bucket = job.destination_bucket, .key = job.destination_key}));
  }
  co_return CopyOutcome{aws::s3::present_text(std::move(answer->etag)), read->crc32};
}

asio::awaitable<std::expected<JournalPart, CoreError>> relay_part_attempt(
    const CopyJob& job, std::string upload_id, std::uint32_t n, std::uint64_t first, std::uint64_t length,
    TransferControl& control, ProgressState& progress, RelayBuffers& buffers) {
  // Both ends of a range are inclusive, so length must be at least 1: first 8388608 with length
  // 8388608 asks for bytes=8388608-16777215.
  auto read_op = relay_part_download(job, "bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1),
                                     length, control, progress, buffers.take());
  auto read = co_await std::move(read_op);
  if (!read) co_return std::unexpected(std::move(read.error()));
  const std::string crc_text = crc32_text(read->crc32);
  aws::s3::UploadPartRequest request;
  request.bucket = job.destination_bucket;
  request.key = job.destination_key;
  request.upload_id = std::move(upload_id);
  request.part_number = static_cast<int>(n);
  // Not const, unlike the view the body gets, so that the string can be moved out to the pool
  // after the upload.
  auto data = std::make_shared<std::string>(std::move(read->bytes));
  request.body = relay_request_body(data);
  request.checksum_algorithm = "CRC32";
  request.checksums.crc32 = crc_text;
  request.send_once = true;
  auto op = aws::s3::upload_part(*job.destination_client.client, std::move(request));
  auto answer = co_await std::move(op);
  // The request and its body are gone once it has ended; the next part reuses the room.
  if (data.use_count() == 1) buffers.give(std::move(*data));
  if (!answer) {
    progress.take_back(length);
    co_return std::unexpected(aws_errors::map_s3_sdk_error(
        "UploadPart(copy)", answer.error(), {.bucket = job.destination_bucket, .key = job.destination_key}));
  }
  // Falls back to the CRC computed here when the answer has none, so the part always carries a
  // checksum.
  auto checksum = answer->checksums.crc32 ? std::move(answer->checksums.crc32) : std::optional<std::string>(crc_text);
  co_return JournalPart{n, length, aws::s3::present_text(std::move(answer->etag)), std::move(checksum)};
}

}  // namespace

// Succeeds only with exactly the expected bytes. Every failure after the request goes through
// fail, which leaves the shared counter as it was before the attempt.
asio::awaitable<std::expected<RelayedBytes, CoreError>> relay_part_download(
    const CopyJob& job, std::optional<std::string> range, std::uint64_t expected, TransferControl& control,
    ProgressState& progress, std::string buffer) {
  auto body = std::make_shared<RelayBody>();
  body->expected = expected;
  body->bytes = std::move(buffer);
  // A reused buffer still holds the previous part; clearing drops those bytes but in practice
  // keeps the room, so the reserve seldom allocates.
  body->bytes.clear();
  body->bytes.reserve(expected);
  // What this attempt added to the shared counter, taken back when it fails.
  auto counted = std::make_shared<std::uint64_t>(0);
  aws::s3::GetObjectRequest get;
  get.bucket = job.source_bucket;
  get.key = job.source_key;
  get.range = std::move(range);
  // Ties the read to the ETag in the job's head, so an object replaced during the copy is refused
  // instead of mixing parts of two versions.
  get.if_match = job.head.etag;
  get.send_once = true;
  // body and counted are shared with the closure, but control and progress are plain references
  // and must outlive the request.
  get.sink = [body, counted, &control, &progress](std::span<const std::byte> chunk) {
    if (control.cancel_token.is_cancelled()) {
      body->stop = RelayStop::Cancelled;
      return false;
    }
    // Tested before the append: with 100 expected and 90 held, a chunk of 20 is refused whole and
    // the buffer never outgrows its reservation.
    if (body->bytes.size() + chunk.size() > body->expected) {
      body->stop = RelayStop::TooLong;
      return false;
    }
    const auto* p = reinterpret_cast<const std::uint8_t*>(chunk.data());
    // Continues from the CRC so far, so the final value covers all the bytes however they were
    // split into chunks.
    body->crc = checksum::crc32(body->crc, std::span<const std::uint8_t>(p, chunk.size()));
    body->bytes.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    progress.add(chunk.size());
    *counted += chunk.size();
    return true;
  };
  auto op = aws::s3::get_object(*job.source_client.client, std::move(get));
  auto answer = co_await std::move(op);
  auto fail = [&](CoreError e) -> std::expected<RelayedBytes, CoreError> {
    progress.take_back(*counted);
    return std::unexpected(std::move(e));
  };
  // The stop reasons come before the answer, since a request ended by the sink may also report an
  // error and would then pass for a dropped connection.
  if (body->stop == RelayStop::Cancelled) co_return fail(transfer_cancelled_error());
  if (body->stop == RelayStop::TooLong)
    co_return fail(CoreError::network("The object being copied returned more bytes than the range asked for."));
  if (!answer) {
    // Bytes already received mean the body broke off while streaming; with none, the error is
    // mapped as the answer of S3 for this key.
    if (*counted > 0) {
      QV_DEBUG(kRelayTarget, "a copy source body failed mid-stream", log::field("err", answer.error().message));
      co_return fail(CoreError::network("The connection dropped during the copy. Retrying may succeed."));
    }
    co_return fail(aws_errors::map_s3_sdk_error("GetObject(copy source)", answer.error(),
                                                {.bucket = job.source_bucket, .key = job.source_key}));
  }
  // Catches a body that ended early without the request reporting an error.
  if (body->bytes.size() != expected)
    co_return fail(CoreError::network("Part of the object being copied arrived incomplete. Retrying may succeed."));
  co_return RelayedBytes{std::move(body->bytes), body->crc};
}

asio::awaitable<std::expected<CopyOutcome, CoreError>> relay_single_copy(const CopyJob& job, TransferControl& control,
                                                                         ProgressState& progress, async::Clock& clock) {
  // Capturing by reference holds because this coroutine waits for the last attempt before it
  // returns.
  auto attempt = [&job, &control, &progress] { return relay_single_attempt(job, control, progress); };
  auto op = run_part_with_retry(TransferStep::RelayPut, control, clock, attempt);
  co_return co_await std::move(op);
}

asio::awaitable<std::expected<CopyOutcome, CoreError>> relay_multipart_copy(
    const CopyJob& job_in, std::uint64_t part_size, TransferJournal& journal, TransferControl& control,
    ProgressState& progress, async::Clock& clock) {
  auto begin_op = begin_multipart_copy(job_in, part_size, journal, control, progress, clock);
  auto started = co_await std::move(begin_op);
  if (!started) co_return std::unexpected(std::move(started.error()));
  // From here on the job that begin_multipart_copy returned is used, not job_in. The part tasks
  // copy the pointer, which keeps it alive for them.
  const auto job = started->job;
  const PartPlan plan = started->plan;
  std::vector<JournalPart> finished = std::move(started->finished);
  const std::string upload_id = started->upload_id;

  // Two parts in memory at most.
  const std::uint64_t limit = job->parts_in_flight >= 2 ? 2 : 1;
  CopyPartLoop loop{plan, limit, false, "relay part", journal, control, progress, finished};
  auto buffers = std::make_shared<RelayBuffers>();
  auto task = [job, upload_id, buffers, &control, &progress, &clock](
                  std::uint32_t n, std::uint64_t first,
                  std::uint64_t length) -> asio::awaitable<std::expected<JournalPart, CoreError>> {
    // Each attempt repeats the same part number and range, so a retried part takes the place of
    // the earlier one in the upload.
    auto attempt = [job, upload_id, buffers, n, first, length, &control, &progress] {
      return relay_part_attempt(*job, upload_id, n, first, length, control, progress, *buffers);
    };
    auto op = run_part_with_retry(TransferStep::RelayPart, control, clock, attempt);
    co_return co_await std::move(op);
  };
  auto loop_op = run_copy_parts(loop, task);
  auto parts_done = co_await std::move(loop_op);
  // No co_await on a quit's path: a cancelled coroutine throws at each one.
  if (!parts_done && keep_multipart_copy(parts_done.error(), *job, control))
    co_return std::unexpected(std::move(parts_done.error()));
  // Worked out before parts_done is moved into the finish step. After a failed loop there is no
  // CRC for the whole object.
  const auto crc = parts_done ? combine_part_crc32(finished, plan.part_count) : std::nullopt;
  // Also reached after a failed loop whose upload is not to be kept; the error then travels inside
  // parts_done.
  auto finish_op = finish_multipart_copy(std::move(parts_done), *job, *started, finished, control, clock);
  auto done = co_await std::move(finish_op);
  if (!done) co_return done;
  // Set only once the finish step has succeeded, and left empty if the parts gave no combined CRC.
  done->relayed_crc32 = crc;
  co_return done;
}

}  // namespace qv::transfer
