#include "core/transfer/download/ranged_fetch.h"

#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <cerrno>

#include "core/aws/error_mapping.h"
#include "core/blocking/blocking.h"
#include "core/errors/local_io_error.h"
#include "core/log/log.h"
#include "core/transfer/checksums/part_crc32.h"
#include "core/transfer/control/part_retry.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/download/download_body_sink.h"
#include "platform/aws/s3/aws_request.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::transfer {
namespace {

constexpr std::string_view kRangedFetchTarget = "quorvane_core::transfer::download";

struct AttemptResult {
  std::uint64_t written = 0;
  std::optional<std::string> etag;
  std::shared_ptr<DownloadBodySink> sink;
  std::shared_ptr<file::UniqueFd> file;  // a whole object's, back from the sink
  std::optional<std::string> held;
};

aws_errors::S3ErrorContext context_of(const FetchTarget& t) { return {t.bucket, t.key, t.client.region}; }

// Why an attempt failed, from the sink's own record first and the transport's second.
CoreError attempt_failure(const FetchTarget& t, std::string_view label, const aws::AwsFailure& failure,
                          const DownloadBodySink& sink) {
  switch (sink.stop()) {
    case BodySinkStop::Cancelled:
      return transfer_cancelled_error();
    case BodySinkStop::WriteFailed:
      QV_WARN(kRangedFetchTarget, "could not write downloaded bytes", log::field("err", sink.write_error()));
      // The system's reason (a full disk above all) is the user's; a buffer refused is not.
      if (sink.write_errno() > 0) return io_error_message(IoError::from_errno(sink.write_errno()), t.partial.path);
      return CoreError::internal("A local file could not be written.");
    case BodySinkStop::EtagChanged:
      return aws_errors::map_s3_error_code("PreconditionFailed", context_of(t));
    case BodySinkStop::TooLong:
    case BodySinkStop::BadHead:
    case BodySinkStop::None:
      break;
  }
  if (sink.head_seen() && sink.stop() == BodySinkStop::None) {
    QV_DEBUG(kRangedFetchTarget, "a response body failed mid-stream", log::field("err", failure.message));
    return CoreError::network("The connection dropped during the transfer. Retrying may succeed.");
  }
  return aws_errors::map_s3_sdk_error(label, failure, context_of(t));
}

boost::asio::awaitable<std::expected<void, CoreError>> sync_file(std::shared_ptr<file::UniqueFd> fd,
                                                                 const PartialFile& partial) {
  auto work = [fd]() -> std::expected<void, IoError> {
    if (::fdatasync(fd->get()) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
  };
  auto synced = co_await run_blocking(std::move(work));
  if (!synced) co_return std::unexpected(io_error_message(synced.error(), partial.path));
  co_return std::expected<void, CoreError>{};
}

// One GetObject into the partial file. Bytes a failed attempt counted are taken back, so the
// progress never runs ahead of what will be kept.
boost::asio::awaitable<std::expected<AttemptResult, CoreError>> get_attempt(const FetchTarget& t,
                                                                            const std::optional<RangeSpec>& range,
                                                                            std::uint64_t expected,
                                                                            TransferControl& control,
                                                                            ProgressState& progress) {
  if (control.cancel_token.is_cancelled()) co_return std::unexpected(transfer_cancelled_error());
  // A whole-object GET writes a new, empty partial file; a range writes into the one there.
  // The same job asks the file system whether the body may be written from the transport's
  // thread.
  const bool hold = t.hold_body && !range;
  std::optional<OpenedPartial> ahead;
  if (t.opened_ahead) ahead = std::exchange(*t.opened_ahead, std::nullopt);
  // Opened before a pause, the file may no longer be the one at its name.
  if (range || control.paused.load()) ahead.reset();
  if (hold) {
    ahead = OpenedPartial{file::UniqueFd(), false};
  } else if (!ahead) {
    auto open_job = [partial = t.partial, fresh = !range.has_value()]() -> std::expected<OpenedPartial, CoreError> {
      auto opened = open_partial_download_now(partial, fresh);
      if (!opened) return std::unexpected(std::move(opened.error()));
      const bool direct = takes_direct_writes(opened->get());
      return OpenedPartial{std::move(*opened), direct};
    };
    auto opened = co_await run_blocking_task(std::move(open_job));
    if (!opened) co_return std::unexpected(CoreError::internal("The partial download file could not be checked."));
    if (!*opened) co_return std::unexpected(std::move(opened->error()));
    ahead = std::move(**opened);
  }
  // A range's sink owns a second descriptor of the same open file; this one stays for the sync.
  // A whole object's one descriptor goes to the sink and comes back for the hand-over.
  std::shared_ptr<file::UniqueFd> fd;
  file::UniqueFd for_sink;
  if (range) {
    fd = std::make_shared<file::UniqueFd>(std::move(ahead->fd));
    for_sink = file::UniqueFd(::dup(fd->get()));
    if (!for_sink) co_return std::unexpected(io_error_message(IoError::from_errno(errno), t.partial.path));
  } else {
    for_sink = std::move(ahead->fd);
  }

  BodySinkOptions options;
  options.offset = range ? range->offset : 0;
  options.max_bytes = expected;
  if (range) options.range = std::pair{range->offset, range->offset + range->length - 1};
  options.pinned_etag = t.if_match;
  // A held body is summed in one go where it is written.
  if (!hold) options.checksum = t.checksum;
  options.buffers = t.buffers;
  // A range is on disk before the journal records it. A whole object is synced by the job that
  // puts it in place, which saves it a trip to the pool of its own.
  options.sync_at_end = range.has_value();
  options.slow_write = t.slow_write;
  options.direct_writes = ahead->direct;
  options.hold_body = hold;
  auto executor = co_await boost::asio::this_coro::executor;
  auto sink = std::make_shared<DownloadBodySink>(std::move(for_sink), std::move(options), progress, control, executor);

  aws::s3::GetObjectRequest request;
  request.bucket = t.bucket;
  request.key = t.key;
  request.version_id = t.version_id;
  request.if_match = t.if_match;
  if (range) {
    request.range = "bytes=" + std::to_string(range->offset) + "-" + std::to_string(range->offset + range->length - 1);
  }
  request.response_sink = sink;
  request.send_once = true;  // the part retry rule does the retrying
  auto answer = co_await aws::s3::get_object(*t.client.client, std::move(request));
  const std::uint64_t added = sink->detach();
  const std::uint64_t written = sink->written();

  const std::string_view label = range ? "GetObject(range)" : "GetObject";
  if (const int err = sink->sync_error(); err != 0) {
    progress.take_back(added);
    co_return std::unexpected(io_error_message(IoError::from_errno(err), t.partial.path));
  }
  if (!answer && sink->stop() != BodySinkStop::TooLong) {
    progress.take_back(added);
    co_return std::unexpected(attempt_failure(t, label, answer.error(), *sink));
  }
  if (written != expected || sink->stop() == BodySinkStop::TooLong) {
    progress.take_back(added);
    if (!range) co_return std::unexpected(CoreError::network("The download ended early. Retrying may succeed."));
    QV_WARN(kRangedFetchTarget, "a range came back the wrong length", log::field("bucket", t.bucket),
            log::field("number", range->number), log::field("written", written), log::field("expected", expected));
    co_return std::unexpected(CoreError::network("Part of the download arrived incomplete. Retrying may succeed."));
  }
  // The sink synced the bytes in its last write, unless the body ended with no write to run.
  if (range && !sink->synced()) {
    if (auto synced = co_await sync_file(fd, t.partial); !synced) {
      progress.take_back(added);
      co_return std::unexpected(std::move(synced.error()));
    }
  }
  std::shared_ptr<file::UniqueFd> file;
  std::optional<std::string> held;
  if (hold) {
    held = sink->take_held_body();
  } else if (!range) {
    if (file::UniqueFd back = sink->take_file()) file = std::make_shared<file::UniqueFd>(std::move(back));
  }
  co_return AttemptResult{written, sink->answer_etag(), sink, std::move(file), std::move(held)};
}

}  // namespace

std::expected<OpenedPartial, CoreError> open_fresh_partial_now(const PartialFile& partial) {
  auto opened = open_partial_download_now(partial, true);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const bool direct = takes_direct_writes(opened->get());
  return OpenedPartial{std::move(*opened), direct};
}

boost::asio::awaitable<std::expected<FetchedRange, CoreError>> download_range_with_retry(
    FetchTarget target, RangeSpec range, TransferControl& control, ProgressState& progress, async::Clock& clock) {
  auto attempt = [&]() -> boost::asio::awaitable<std::expected<FetchedRange, CoreError>> {
    auto got = co_await get_attempt(target, range, range.length, control, progress);
    if (!got) co_return std::unexpected(std::move(got.error()));
    const ChecksumKind kind = target.checksum.value_or(ChecksumKind::CRC32);
    std::string text = std::string(range_checksum_prefix(kind)) + got->sink->finish_checksum();
    JournalPart part{range.number, range.length, std::nullopt, std::move(text)};
    co_return FetchedRange{std::move(part), std::move(got->etag), got->sink->answer_encryption()};
  };
  co_return co_await run_part_with_retry(TransferStep::GetRange, control, clock, attempt);
}

boost::asio::awaitable<std::expected<FetchedObject, CoreError>> download_first_get(const FetchTarget& target,
                                                                                   std::uint64_t size,
                                                                                   TransferControl& control,
                                                                                   ProgressState& progress) {
  auto got = co_await get_attempt(target, std::nullopt, size, control, progress);
  if (!got) co_return std::unexpected(std::move(got.error()));
  FetchedObject out{std::move(got->etag), got->sink->answer_encryption(), std::nullopt, std::move(got->file),
                    std::move(got->held)};
  if (target.checksum && !out.held) out.checksum = got->sink->finish_checksum();
  co_return out;
}

}  // namespace qv::transfer
