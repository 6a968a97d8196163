// Which blocking pool belongs to an execution context, so code running on a runtime finds
// that runtime's pool through its own executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "base/async/blocking_pool.h"

namespace qv::async {

// Makes `pool` the blocking pool of the execution context behind `executor`.
void attach_blocking_pool(const boost::asio::any_io_executor& executor, BlockingPool& pool);
// The pool attached to the executor's context, or nullptr.
BlockingPool* blocking_pool_of(const boost::asio::any_io_executor& executor);

}  // namespace qv::async
