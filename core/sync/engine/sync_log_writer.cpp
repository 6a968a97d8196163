/*
 * Queues log lines in memory and writes them in batches on the blocking pool. append numbers an
 * entry and adds its line under mutex_, starting a background flush if none is pending; flush
 * takes the whole queue while holding writing_, so batches reach the file in numbering order. The
 * log handle exists twice: one copy supplies numbers, the other tracks the file's length, and each
 * is guarded by its own lock.
 */
#include "core/sync/engine/sync_log_writer.h"

#include <boost/asio/co_spawn.hpp>

#include <utility>

#include "base/async/task_end.h"
#include "core/blocking/blocking.h"
#include "core/log/log.h"
#include "core/sync/engine/sync_engine.h"

namespace qv::sync {
namespace {

constexpr std::string_view kWriterTarget = "quorvane_core::sync::log";

// Owning the writer by shared_ptr keeps it alive until its queued lines are handled, even if the
// cycle has let go of it.
boost::asio::awaitable<void> write_queued(std::shared_ptr<SyncLogWriter> writer) {
  auto flushed = writer->flush();
  co_await std::move(flushed);
}

}  // namespace

std::shared_ptr<SyncLogWriter> SyncLogWriter::create(SyncLog log, boost::asio::any_io_executor executor) {
  return std::shared_ptr<SyncLogWriter>(new SyncLogWriter(std::move(log), std::move(executor)));
}

SyncLogWriter::SyncLogWriter(SyncLog log, boost::asio::any_io_executor executor)
    : job_id_(log.job_id), executor_(std::move(executor)), numbering_(log), file_(std::move(log)) {}

SyncLogEntry SyncLogWriter::append(SyncLogEntry entry) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    queued_ += number_sync_log_entry(numbering_, entry);
    // Only the append that finds the flag clear starts a write. Three appends before the queue is
    // taken give one write of three lines.
    start = !std::exchange(write_started_, true);
  }
  // One write at a time takes everything queued before it: a burst goes in one write. It stays
  // out of the runtime's task set, so a quit's cancel never drops lines already numbered.
  if (start) {
    boost::asio::co_spawn(executor_, write_queued(shared_from_this()), async::TaskEnd(executor_, "a sync log write"));
  }
  return entry;
}

boost::asio::awaitable<void> SyncLogWriter::flush() {
  // Waiting for this lock also waits for a write under way, so even a flush that finds the queue
  // empty ends after earlier lines were handled.
  auto lock_op = writing_.lock();
  auto held = co_await std::move(lock_op);
  if (!held) co_return;
  std::string lines;
  {
    std::lock_guard lock(mutex_);
    lines.swap(queued_);
    // Cleared together with taking the queue: a later append is not in this batch and must start
    // its own write.
    write_started_ = false;
  }
  if (lines.empty()) co_return;
  const std::size_t bytes = lines.size();
  auto write = [file = file_, lines = std::move(lines)]() mutable {
    append_sync_log_lines(file, std::move(lines));
    return file.size;
  };
  auto written = co_await run_blocking_task(std::move(write));
  if (!written) {
    QV_WARN(kWriterTarget, "could not append to a sync job's log", log::display("err", "background task failed"),
            log::field("job_id", job_id_), log::field("bytes", bytes));
    co_return;
  }
  // The task changed only its own copy of the handle; without this the next rotation check would
  // start from the old length.
  file_.size = *written;
}

ActiveLogWriter::ActiveLogWriter(SyncEngine& engine, std::shared_ptr<SyncLogWriter> writer)
    : engine_(engine), writer_(std::move(writer)) {
  engine_.set_log_writer(writer_);
}

ActiveLogWriter::~ActiveLogWriter() { engine_.clear_log_writer(*writer_); }

boost::asio::awaitable<void> flush_job_log(SyncEngine& engine, std::string job_id) {
  // The local pointer keeps the writer alive across the await, even if ActiveLogWriter unregisters
  // it meanwhile.
  std::shared_ptr<SyncLogWriter> writer = engine.log_writer(job_id);
  if (!writer) co_return;
  auto flushed = writer->flush();
  co_await std::move(flushed);
}

boost::asio::awaitable<void> flush_job_logs(SyncEngine& engine) {
  for (const std::shared_ptr<SyncLogWriter>& writer : engine.log_writers()) {
    auto flushed = writer->flush();
    co_await std::move(flushed);
  }
}

}  // namespace qv::sync
