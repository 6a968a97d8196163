// A task's cancel through its cancellation slot (a TaskSet's cancel_all; at quit the runtime's),
// as seen from inside the task. A user's cancel is a CancellationToken instead.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <optional>
#include <utility>

namespace qv::async {

// Whether the running task was cancelled through its slot.
boost::asio::awaitable<bool> task_cancelled();

// Runs `op` with every wait inside it answering a cancel of the task instead of throwing at the
// next co_await, so that `op` can still wait for the child tasks that hold references into its
// frames. The caller's rule is back once `op` ends, whether it returns or throws.
template <class T>
boost::asio::awaitable<T> run_answering_cancel(boost::asio::awaitable<T> op) {
  const bool throws = co_await boost::asio::this_coro::throw_if_cancelled();
  co_await boost::asio::this_coro::throw_if_cancelled(false);
  std::optional<T> answer;
  std::exception_ptr thrown;
  try {
    answer.emplace(co_await std::move(op));
  } catch (...) {
    thrown = std::current_exception();
  }
  co_await boost::asio::this_coro::throw_if_cancelled(throws);
  if (thrown) std::rethrow_exception(thrown);
  co_return std::move(*answer);
}

}  // namespace qv::async
