// A running cycle's log: entries are numbered as they come and written on the blocking pool in
// their order, each burst in one write, so no runtime worker waits on the disk for them.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/async/async_mutex.h"
#include "core/sync/engine/sync_log.h"

namespace qv::sync {

class SyncEngine;

class SyncLogWriter : public std::enable_shared_from_this<SyncLogWriter> {
 public:
  // `log` as open_sync_log found it; writes are started from `executor`, whose runtime's
  // blocking pool runs them.
  static std::shared_ptr<SyncLogWriter> create(SyncLog log, boost::asio::any_io_executor executor);

  // Numbers the entry and queues its line; a write of everything queued follows. Answers the
  // numbered entry.
  SyncLogEntry append(SyncLogEntry entry);
  // Ends once every entry appended before the call is written (or its failure logged).
  boost::asio::awaitable<void> flush();

  const std::string& job_id() const { return job_id_; }

 private:
  SyncLogWriter(SyncLog log, boost::asio::any_io_executor executor);

  const std::string job_id_;
  const boost::asio::any_io_executor executor_;

  std::mutex mutex_;  // the numbering and the queue
  SyncLog numbering_;
  std::string queued_;
  bool write_started_ = false;

  // Held by the one write under way; the file's side of the handle is touched only under it.
  async::AsyncMutex writing_;
  SyncLog file_;
};

// Names the writer of a job's running cycle to the engine while it lives, so a reader of the
// log can flush it first.
class ActiveLogWriter {
 public:
  ActiveLogWriter(SyncEngine& engine, std::shared_ptr<SyncLogWriter> writer);
  ActiveLogWriter(const ActiveLogWriter&) = delete;
  ActiveLogWriter& operator=(const ActiveLogWriter&) = delete;
  ~ActiveLogWriter();

 private:
  SyncEngine& engine_;
  std::shared_ptr<SyncLogWriter> writer_;
};

// Flushes the job's running cycle's writer, if there is one.
boost::asio::awaitable<void> flush_job_log(SyncEngine& engine, std::string job_id);

// Flushes every running cycle's writer, one after the other.
boost::asio::awaitable<void> flush_job_logs(SyncEngine& engine);

}  // namespace qv::sync
