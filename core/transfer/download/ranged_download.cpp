#include "core/transfer/download/ranged_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <set>
#include <vector>

#include "base/async/notify.h"
#include "base/async/task_cancel.h"
#include "base/async/task_set.h"
#include "core/blocking/blocking.h"
#include "core/errors/local_io_error.h"
#include "core/log/log.h"
#include "core/transfer/checksums/etag_md5.h"
#include "core/transfer/checksums/part_crc32.h"
#include "core/transfer/control/part_retry.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/download/ranged_fetch.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/local/checksum_file.h"

namespace qv::transfer {
namespace {

constexpr std::string_view kRangedDownloadTarget = "quorvane_core::transfer::download";
constexpr std::string_view kChecksumTarget = "quorvane_core::transfer::checksum";
constexpr std::size_t kReadBack = 1 << 20;

using ExpectedSum = std::optional<std::pair<std::string, ChecksumKind>>;

std::optional<ChecksumKind> expected_kind(const DownloadJob& job) {
  if (!job.expected_checksum) return std::nullopt;
  return job.expected_checksum->second;
}

// What the object is checked against: its S3 checksum, else the MD5 that a single-part
// object's ETag is unless a KMS or customer key encrypts it.
ExpectedSum expected_sum(const DownloadJob& job, const std::optional<std::string>& etag,
                         const ObjectEncryption& encryption) {
  if (job.expected_checksum) return job.expected_checksum;
  if (auto md5 = content_md5_text(etag, encryption)) return std::pair{std::move(*md5), ChecksumKind::MD5};
  return std::nullopt;
}

// What the answers of the ranges fetched by this run said of the object.
struct RangeAnswers {
  bool seen = false;
  std::optional<std::string> etag;
  bool md5_hidden = false;  // a KMS or customer key: the ETag is no MD5
};

// What the range tasks hand back, in the order they end.
struct RangeResults {
  std::mutex mu;
  std::deque<std::pair<std::uint32_t, std::expected<FetchedRange, CoreError>>> done;
  async::Notify notify;
};

struct ReadBack {
  std::optional<std::string> restart_reason;
  std::set<std::uint32_t> verified;
};

// Blocking: compares every usable recorded range with the bytes on disk.
std::expected<ReadBack, CoreError> read_back_ranges(const PartialFile& partial, const RangePlan& plan,
                                                    const std::vector<JournalPart>& parts) {
  ReadBack out;
  std::uint64_t required = 0;
  for (const JournalPart& p : parts) {
    if (p.part >= 1 && p.part <= plan.range_count && plan.offset(p.part) <= plan.size) {
      required = std::max(required, plan.offset(p.part) + plan.length(p.part));
    }
  }
  struct stat st {};
  if (::fstatat(partial.dir->fd.get(), partial.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    out.restart_reason = "the partial file is no longer there";
    return out;
  }
  if (!S_ISREG(st.st_mode)) {
    out.restart_reason = "the partial file is not a regular file";
    return out;
  }
  if (static_cast<std::uint64_t>(st.st_size) < required) {
    out.restart_reason = "the partial file is shorter than the ranges recorded for it";
    return out;
  }
  const int fd = ::openat(partial.dir->fd.get(), partial.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_error_message(IoError::from_errno(errno), partial.path));
  const file::UniqueFd file(fd);
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino ||
      opened.st_dev != st.st_dev) {
    out.restart_reason = "the partial file is not a regular file";
    return out;
  }
  for (const JournalPart& p : parts) {
    if (p.part < 1 || p.part > plan.range_count || plan.offset(p.part) > plan.size) continue;
    const auto recorded = p.checksum ? recorded_range_checksum(*p.checksum) : std::nullopt;
    if (!recorded) continue;
    std::vector<std::uint8_t> buffer(kReadBack, 0);
    ChecksumState crc(recorded->first);
    std::uint64_t at = plan.offset(p.part);
    std::uint64_t due = plan.length(p.part);
    bool whole = true;
    while (due > 0) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(due, buffer.size()));
      const ssize_t n = ::pread(file.get(), buffer.data(), want, static_cast<off_t>(at));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(io_error_message(IoError::from_errno(errno), partial.path));
      }
      if (n == 0) {
        whole = false;
        break;
      }
      checksum_update(crc, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
      at += static_cast<std::uint64_t>(n);
      due -= static_cast<std::uint64_t>(n);
    }
    if (whole && checksum_finish(std::move(crc)) == recorded->second) out.verified.insert(p.part);
  }
  return out;
}

// Drops recorded ranges the file does not bear out; answers how many are kept.
boost::asio::awaitable<std::expected<void, CoreError>> recheck_recorded(TransferJournal& journal, const RangePlan& plan,
                                                                        const PartialFile& partial) {
  auto work = [partial, plan, parts = journal.parts] { return read_back_ranges(partial, plan, parts); };
  auto ran = co_await run_blocking_task(std::move(work));
  if (!ran)
    co_return std::unexpected(
        io_error_message(IoError{background_task_failed(), "background task failed"}, partial.path));
  if (!*ran) co_return std::unexpected(std::move(ran->error()));
  ReadBack& back = **ran;
  if (back.restart_reason) {
    const std::size_t dropped = journal.parts.size();
    journal.parts.clear();
    if (auto w = co_await rewrite_transfer_journal(journal); !w) co_return std::unexpected(std::move(w.error()));
    QV_INFO(kRangedDownloadTarget, "restarting a download from the beginning", log::field("dropped", dropped),
            log::field("reason", *back.restart_reason));
    co_return std::expected<void, CoreError>{};
  }
  const std::size_t before = journal.parts.size();
  std::erase_if(journal.parts, [&](const JournalPart& p) { return !back.verified.contains(p.part); });
  if (journal.parts.size() != before) {
    if (auto w = co_await rewrite_transfer_journal(journal); !w) co_return std::unexpected(std::move(w.error()));
    QV_WARN(kRangedDownloadTarget,
            "some resumed download ranges did not match the bytes on disk and will be fetched again",
            log::field("dropped", before - journal.parts.size()), log::field("kept", back.verified.size()));
  }
  co_return std::expected<void, CoreError>{};
}

boost::asio::awaitable<void> run_range_task(std::shared_ptr<RangeResults> results, FetchTarget target, RangeSpec range,
                                            TransferControl& control, ProgressState& progress, async::Clock& clock) {
  auto got = co_await download_range_with_retry(std::move(target), range, control, progress, clock);
  {
    std::lock_guard lock(results->mu);
    results->done.emplace_back(range.number, std::move(got));
  }
  results->notify.notify_one();
}

// Wakes the loop when the transfer is cancelled, so a range stuck on a quiet connection does
// not hold the cancel up.
boost::asio::awaitable<void> watch_cancel(std::shared_ptr<RangeResults> results, async::CancellationToken cancel) {
  auto cancelled = cancel.cancelled();
  if (!co_await std::move(cancelled)) co_return;
  results->notify.notify_one();
}

class RangeTasks {
 public:
  explicit RangeTasks(boost::asio::any_io_executor executor) : set_(std::move(executor)) {}
  async::TaskSet& set() { return set_; }
  std::size_t running = 0;
  // Every return passes here, so no task outlives the references it was given.
  boost::asio::awaitable<void> stop() {
    set_.cancel_all();
    co_await set_.wait_all();
  }

 private:
  async::TaskSet set_;
};

// The scheduling loop; answers how many ranges it completed.
boost::asio::awaitable<std::expected<std::uint32_t, CoreError>> fetch_pending_ranges(
    const DownloadJob& job, TransferJournal& journal, TransferControl& control, ProgressState& progress,
    async::Clock& clock, const PartialFile& partial, const RangePlan& plan, std::deque<std::uint32_t> pending,
    std::optional<std::string> pin, RangeAnswers& answers) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto results = std::make_shared<RangeResults>();
  RangeTasks tasks(executor);
  tasks.set().spawn(watch_cancel(results, control.cancel_token));
  const std::size_t limit = std::max<std::uint64_t>(job.ranges_in_flight, 1);
  // Without an ETag to pin to, the first answer gives one before the others start.
  bool await_pin = !pin;
  const auto buffers = std::make_shared<BufferShelf>();
  const ChecksumKind range_kind = range_checksum_kind(expected_kind(job));
  std::uint32_t completed = 0;

  auto fail = [&](CoreError error) -> boost::asio::awaitable<std::expected<std::uint32_t, CoreError>> {
    co_await tasks.stop();
    co_return std::unexpected(std::move(error));
  };

  for (;;) {
    if (tasks.running > 0) {
      if (control.cancel_token.is_cancelled()) co_return co_await fail(transfer_cancelled_error());
    } else {
      if (auto ok = co_await transfer_checkpoint(control); !ok) co_return co_await fail(std::move(ok.error()));
      if (pending.empty()) break;
    }
    const std::size_t now_limit = await_pin ? 1 : limit;
    while (tasks.running < now_limit && !control.paused.load() && !control.cancel_token.is_cancelled() &&
           !pending.empty()) {
      const std::uint32_t n = pending.front();
      if (n == 0 || n > plan.range_count || plan.offset(n) > plan.size || plan.length(n) == 0) {
        co_return co_await fail(CoreError::internal("Invalid range in the download plan."));
      }
      pending.pop_front();
      FetchTarget target{job.client, job.bucket, job.key,        job.version_id, pin,
                         partial,    buffers,    job.slow_write, range_kind};
      tasks.set().spawn(run_range_task(results, std::move(target), RangeSpec{n, plan.offset(n), plan.length(n)},
                                       control, progress, clock));
      ++tasks.running;
    }
    if (tasks.running == 0) continue;

    std::optional<std::pair<std::uint32_t, std::expected<FetchedRange, CoreError>>> next;
    for (;;) {
      {
        std::lock_guard lock(results->mu);
        if (!results->done.empty()) {
          next.emplace(std::move(results->done.front()));
          results->done.pop_front();
        }
      }
      if (next || control.cancel_token.is_cancelled()) break;
      if (!co_await results->notify.wait()) {
        // A quit cancelled the run: nothing failed, the journal stays for the next start.
        if (co_await async::task_cancelled()) co_return co_await fail(transfer_cancelled_error());
        QV_ERROR(kRangedDownloadTarget, "a download range task failed",
                 log::field("join", "the wait for the range tasks ended"));
        co_return co_await fail(CoreError::internal("A part of the download failed."));
      }
    }
    if (!next) continue;  // cancelled: the top of the loop ends it
    --tasks.running;
    if (!next->second) co_return co_await fail(std::move(next->second.error()));
    FetchedRange& got = *next->second;
    answers.seen = true;
    answers.etag = got.etag;
    if (!etag_is_content_md5(got.encryption)) answers.md5_hidden = true;
    if (await_pin) {
      await_pin = false;
      pin = got.etag;
    }
    if (auto appended = co_await append_journal_part(journal, std::move(got.part)); !appended) {
      co_return co_await fail(std::move(appended.error()));
    }
    ++completed;
  }
  co_await tasks.stop();
  co_return completed;
}

// The range tasks hold references into this run's frames, so the loop must wait for them on
// every return, also when a quit cancels it.
boost::asio::awaitable<std::expected<std::uint32_t, CoreError>> fetch_pending(
    const DownloadJob& job, TransferJournal& journal, TransferControl& control, ProgressState& progress,
    async::Clock& clock, const PartialFile& partial, const RangePlan& plan, std::deque<std::uint32_t> pending,
    std::optional<std::string> pin, RangeAnswers& answers) {
  auto loop = async::run_answering_cancel(fetch_pending_ranges(job, journal, control, progress, clock, partial, plan,
                                                               std::move(pending), std::move(pin), answers));
  co_return co_await std::move(loop);
}

CoreError sum_mismatch(const PartialFile& partial, ChecksumKind kind) {
  QV_WARN(kChecksumTarget, "the downloaded file does not match the object checksum",
          log::field("path", path_text(partial.path)), log::field("algorithm", checksum_kind_name(kind)));
  return CoreError::conflict(
      path_text(partial.path),
      "The downloaded file failed its " + std::string(checksum_kind_name(kind)) + " integrity check. It was not kept.");
}

void log_no_checksum(const DownloadJob& job) {
  QV_INFO(kRangedDownloadTarget, "the object carries no full-object checksum; verified size and version only",
          log::field("bucket", job.bucket));
}

// `expected` against `sum`, the same kind's checksum of the file's bytes (none only when there
// is nothing to check against).
std::expected<DownloadOutcome, CoreError> check_written_sum(const DownloadJob& job, const PartialFile& partial,
                                                            DownloadOutcome outcome, const ExpectedSum& expected_sum,
                                                            const std::optional<std::string>& sum) {
  if (!expected_sum) {
    log_no_checksum(job);
    return outcome;
  }
  const auto& [expected, kind] = *expected_sum;
  if (!sum || *sum != expected) return std::unexpected(sum_mismatch(partial, kind));
  outcome.verified_kind = kind;
  return outcome;
}

// `written`: the expected kind's checksum of the bytes as they were written, when the fetch
// could work it out; otherwise the file is read back for it. `length_counted`: the fetch counted
// exactly the object's size into a fresh file, so unless it must be read back for its checksum
// the file is not opened again here (the hand-over checks its size in its own job).
boost::asio::awaitable<std::expected<DownloadOutcome, CoreError>> end_checks(
    const DownloadJob& job, const PartialFile& partial, DownloadOutcome outcome, ExpectedSum expected,
    std::optional<std::string> written, bool length_counted = false) {
  if (length_counted && (written || !expected)) co_return check_written_sum(job, partial, outcome, expected, written);
  // Opened once, without following a link or waiting on a FIFO; the size and the checksum
  // are both read from this very file.
  auto work = [partial]() -> std::expected<std::pair<std::shared_ptr<file::UniqueFd>, std::uint64_t>, IoError> {
    const int fd =
        ::openat(partial.dir->fd.get(), partial.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    auto held = std::make_shared<file::UniqueFd>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(IoError::from_errno(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::from_errno(EINVAL));
    return std::pair{std::move(held), static_cast<std::uint64_t>(st.st_size)};
  };
  auto opened = co_await run_blocking(std::move(work));
  if (!opened) co_return std::unexpected(io_error_message(opened.error(), partial.path));
  const std::shared_ptr<file::UniqueFd> file = opened->first;
  const std::uint64_t length = opened->second;
  if (length != job.size) {
    QV_WARN(kRangedDownloadTarget, "the downloaded file is the wrong length", log::field("bucket", job.bucket),
            log::field("written", length), log::field("expected", job.size));
    co_return std::unexpected(CoreError::conflict(path_text(job.destination),
                                                  "The download did not match the object's size. It was not kept."));
  }
  if (expected && !written) {
    // Read through the descriptor checked above, whatever its path holds now.
    auto sum = co_await checksum_open_file(file, partial.path, expected->second, length);
    if (!sum) co_return std::unexpected(std::move(sum.error()));
    written = std::move(*sum);
  }
  co_return check_written_sum(job, partial, outcome, expected, written);
}

}  // namespace

std::expected<void, CoreError> check_held_sum(const PartialFile& partial, const std::string& body,
                                              const std::pair<std::string, ChecksumKind>& expected) {
  ChecksumState state(expected.second);
  checksum_update(state, std::string_view(body));
  if (checksum_finish(std::move(state)) != expected.first)
    return std::unexpected(sum_mismatch(partial, expected.second));
  return {};
}

bool whole_object_download(const DownloadJob& job) {
  const RangePlan plan = plan_download_ranges(job.size, job.range_size);
  return job.size <= plan.range_size && job.size <= job.range_size;
}

bool download_held_in_memory(const DownloadJob& job) {
  return !job.conflict_copy && job.size <= kHeldDownloadLimit && whole_object_download(job);
}

boost::asio::awaitable<std::expected<DownloadOutcome, CoreError>> download_ranges(
    const DownloadJob& job, TransferJournal& journal, TransferControl& control, ProgressState& progress,
    async::Clock& clock, const PartialFile& partial, std::optional<OpenedPartial> opened_ahead, bool hold_body) {
  const RangePlan plan = plan_download_ranges(job.size, job.range_size);
  std::optional<std::string> pin = job.expected_etag;
  if (!pin) pin = journal.header.etag;

  DownloadOutcome outcome;
  if (whole_object_download(job)) {
    // Without an S3 checksum the bytes are summed for the MD5 the ETag may be; whether it is
    // comes with the answer's headers.
    std::optional<ChecksumKind> kind = expected_kind(job);
    if (!kind && (!pin || etag_md5_hex(pin))) kind = ChecksumKind::MD5;
    // Each attempt starts the partial file and the body's checksum afresh, so no open comes
    // first.
    FetchTarget target{job.client, job.bucket,     job.key, job.version_id, pin,      partial,
                       nullptr,    job.slow_write, kind,    &opened_ahead,  hold_body};
    auto attempt = [&]() { return download_first_get(target, job.size, control, progress); };
    auto got = co_await run_part_with_retry(TransferStep::Get, control, clock, attempt);
    if (!got) co_return std::unexpected(std::move(got.error()));
    outcome.ranges_fetched = 1;
    ExpectedSum expected = expected_sum(job, got->etag, got->encryption);
    // Summed above for this very kind: the answer carries the ETag the request was pinned to.
    if (expected && expected->second != kind) expected.reset();
    if (got->held) {
      // Summed and checked by the job that writes it.
      if (!expected) log_no_checksum(job);
      if (expected) outcome.verified_kind = expected->second;
      outcome.held_sum = std::move(expected);
      outcome.held_body = std::move(got->held);
      co_return outcome;
    }
    auto checked = co_await end_checks(job, partial, outcome, std::move(expected), std::move(got->checksum), true);
    if (checked) {
      checked->written_file = std::move(got->file);
      checked->held_body = std::move(got->held);
    }
    co_return checked;
  }
  {
    auto opened = co_await open_partial_download(partial, journal.parts.empty());
    if (!opened) co_return std::unexpected(std::move(opened.error()));
  }

  if (!journal.parts.empty()) {
    if (auto checked = co_await recheck_recorded(journal, plan, partial); !checked) {
      co_return std::unexpected(std::move(checked.error()));
    }
  }
  std::set<std::uint32_t> recorded;
  for (const JournalPart& p : journal.parts) {
    progress.add(p.bytes);
    recorded.insert(p.part);
  }
  outcome.ranges_reused = static_cast<std::uint32_t>(journal.parts.size());
  std::deque<std::uint32_t> pending;
  for (std::uint32_t n = 1; n <= plan.range_count; ++n) {
    if (!recorded.contains(n)) pending.push_back(n);
  }
  RangeAnswers answers;
  auto fetched =
      co_await fetch_pending(job, journal, control, progress, clock, partial, plan, std::move(pending), pin, answers);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  outcome.ranges_fetched = *fetched;
  // Without an answer in this run nothing says how the object is encrypted, so its ETag
  // proves nothing.
  ExpectedSum expected = job.expected_checksum;
  if (!expected && answers.seen && !answers.md5_hidden) expected = expected_sum(job, answers.etag, {});
  // The file as it is on disk now, read from the page cache: another program may have
  // written into it since the ranges were summed.
  co_return co_await end_checks(job, partial, outcome, std::move(expected), std::nullopt);
}

}  // namespace qv::transfer
