// What every cycle of every job shares, handed to the cycle by its job run.
#pragma once

#include <cstddef>
#include <memory>

#include "base/async/cancellation_token.h"
#include "base/async/clock.h"
#include "base/async/semaphore.h"
#include "core/sync/scan/folder_walk.h"
#include "core/sync/scan/name_folding.h"

namespace qv::transfer {
struct TransferContext;
}

namespace qv::sync {

inline constexpr std::uint64_t kSyncActionSlots = 2;

struct SyncRunContext {
  std::shared_ptr<transfer::TransferContext> transfers;
  // At most two sync actions in flight in the whole program.
  std::shared_ptr<async::Semaphore> action_slots;
  // Raised when the program quits; cycles stop at the next object boundary.
  async::CancellationToken stop_flag;
  // Raised when the job's account is removed: no further action may use its credentials.
  async::CancellationToken account_removed;
  std::shared_ptr<async::Clock> clock;
  std::size_t walk_depth_limit = kSyncWalkDepthLimit;
  // Case folding, then normalization. The case byte stays unknown so each cycle probes its folder.
  FoldSetting case_folding = FoldSetting::Unknown;
  FoldSetting normalization = FoldSetting::Unknown;

  bool account_gone() const { return account_removed.is_cancelled(); }
  // Whether the cycle starts no more actions.
  bool stopping() const { return stop_flag.is_cancelled() || account_gone(); }
};

}  // namespace qv::sync
