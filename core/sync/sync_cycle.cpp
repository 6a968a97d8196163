/*
 * Answers any request for a sync cycle with an internal error as the coroutine's result, leaving
 * the inputs, reported set and reporter untouched.
 */
#include "core/sync/sync_cycle.h"

namespace qv::sync {

boost::asio::awaitable<std::expected<CycleOutcome, CoreError>> run_sync_cycle(CycleInputs, const SyncRunContext&,
                                                                              SyncEngine&, ReportedSet&,
                                                                              CycleReporter&) {
  co_return std::unexpected(CoreError::internal("Sync cycles are not available in this build yet."));
}

}  // namespace qv::sync
