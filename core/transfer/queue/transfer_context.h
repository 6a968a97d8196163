// What every transfer task shares: the clients, the grants, the journals, the queue and the limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/s3/s3_clients.h"
#include "core/transfer/control/transfer_limit.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/queue/transfer_queue.h"

namespace qv::async {
class Clock;
}

namespace qv::transfer {

class TransferEngines;

struct JournalStore;

struct TransferContext {
  std::shared_ptr<s3::S3Clients> clients;
  std::shared_ptr<GrantTable> grants;
  std::shared_ptr<JournalStore> journals;
  std::shared_ptr<TransferQueue> queue;
  std::shared_ptr<TransferLimit> limit;
  AccountLimits account_limits;
  std::uint32_t concurrency = 8;
  std::uint32_t per_transfer = 4;
  std::uint32_t parts_in_flight = 4;
  std::uint64_t enqueue_cap = 100000;
  std::uint64_t finished_threshold = 200000;
  std::uint32_t walk_depth = 32;
  std::atomic<std::uint64_t> transfer_counter{0};
  std::uint8_t upload_checksum = 0;
  // The engines the runs call, and the clock of their retry waits and progress ticks.
  std::shared_ptr<TransferEngines> engines;
  std::shared_ptr<async::Clock> clock;
};

}  // namespace qv::transfer
