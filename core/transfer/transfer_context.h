// What every transfer task shares: the clients, the grants, the journals, the queue and the limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "core/browse/s3_clients.h"
#include "core/transfer/grants.h"
#include "core/transfer/transfer_limit.h"
#include "core/transfer/transfer_queue.h"

namespace qv::transfer {

struct JournalDirectory {
  std::filesystem::path dir;
  // Set when a journal is first opened in this run; start-up pruning then stays away.
  std::atomic<bool> opened_in_this_run{false};
};

struct TransferContext {
  std::shared_ptr<browse::S3Clients> clients;
  std::shared_ptr<GrantTable> grants;
  std::shared_ptr<JournalDirectory> journals;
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
};

}  // namespace qv::transfer
