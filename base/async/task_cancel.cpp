/*
 * Reports whether the running coroutine's cancellation state has recorded a cancel of whatever
 * type, partial, total or terminal.
 */
#include "base/async/task_cancel.h"

#include <boost/asio/cancellation_type.hpp>

namespace qv::async {

boost::asio::awaitable<bool> task_cancelled() {
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

}  // namespace qv::async
