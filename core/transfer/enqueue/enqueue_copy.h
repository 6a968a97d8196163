// transfers_enqueue_copy below the service: the copy plan taken out of its store once, then one
// queued copy or move per planned object.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

#include "core/copy/copy_plan_store.h"
#include "core/errors/core_error.h"
#include "core/transfer/enqueue/enqueue_requests.h"
#include "core/transfer/queue/transfer_view.h"

namespace qv::transfer {

struct TransferContext;

// The rows of a plan already taken; never waits. A client that cannot be had for either side
// ends it before any row exists (the plan stays used up).
std::expected<std::vector<TransferView>, CoreError> enqueue_copy(std::shared_ptr<TransferContext> context,
                                                                 const copy::StoredCopyPlan& plan,
                                                                 ConflictPolicy on_conflict, bool overwrite_confirmed,
                                                                 boost::asio::any_io_executor runtime);

// The overwrite confirmation (before the store is looked at), the take at `now_ms`, the rows.
std::expected<std::vector<TransferView>, CoreError> enqueue_copy_request(std::shared_ptr<TransferContext> context,
                                                                         copy::CopyPlanStore& plans,
                                                                         const EnqueueCopyRequest& request,
                                                                         std::int64_t now_ms,
                                                                         boost::asio::any_io_executor runtime);

}  // namespace qv::transfer
