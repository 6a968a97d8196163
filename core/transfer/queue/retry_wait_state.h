// A row shows its run waiting between a request's attempts: Running becomes Retrying with the
// error waited out, and Running again once none of the run's requests waits.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/errors/core_error.h"

namespace qv::transfer {

struct TransferQueue;

// The observer for the row's TransferControl::on_retry_wait. Holds the queue weakly: a request
// that outlives the queue changes nothing.
std::function<void(const CoreError*)> row_retry_wait_observer(std::weak_ptr<TransferQueue> queue,
                                                              std::string transfer_id);

}  // namespace qv::transfer
