// The shared record of the running sync scheduler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/async/semaphore.h"
#include "base/async/watch.h"
#include "core/browse/s3_clients.h"
#include "core/sync/sync_engine.h"
#include "core/transfer/transfer_context.h"

namespace qv::sync {

// Gathers what the scheduler loop works with: its periods, per-job state, the engine, clients and
// transfers, and the flags and counter for stopping. Its mutex and atomic members make it
// impossible to copy, so the loop takes it by shared pointer, which keeps it alive while the loop
// runs.
struct SyncSchedulerHandle {
  SyncSchedulerHandle(std::shared_ptr<SyncEngine> engine, std::shared_ptr<browse::S3Clients> clients,
                      std::shared_ptr<transfer::TransferContext> transfers);

  std::chrono::milliseconds pass_period{1000};
  std::chrono::milliseconds further_period{60000};
  std::uint8_t setting = 2;
  std::mutex job_state_mutex;
  // The transparent comparator allows lookups by string view without building a string.
  std::map<std::string, std::int64_t, std::less<>> job_state;
  std::shared_ptr<SyncEngine> engine;
  std::shared_ptr<browse::S3Clients> clients;
  std::shared_ptr<transfer::TransferContext> transfers;
  async::Semaphore action_limit{2};
  // Held by shared pointer, unlike shutting_down, so a holder can keep this flag beyond the
  // handle's life.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  async::Watch<std::uint64_t>::Sender running_cycles;
  std::atomic<bool> shutting_down{false};
};

// The scheduler loop: passes over the jobs until the handle's shutting-down flag is set.
boost::asio::awaitable<void> run_sync_scheduler(std::shared_ptr<SyncSchedulerHandle> handle);

}  // namespace qv::sync
