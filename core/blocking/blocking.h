// Blocking file and credential-store work runs on the runtime's blocking pool, awaited by its
// asynchronous caller; a task that cannot deliver its result reads as "background task failed".
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <expected>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/async/blocking_pool.h"
#include "base/async/blocking_pool_service.h"
#include "core/store/io_error.h"

namespace qv {

// The error of a blocking task that ended abnormally or was shut down: "background task failed".
std::error_code background_task_failed();

// Runs `fn` on the blocking pool of the calling coroutine's runtime and answers its result, or
// why the task could not deliver one.
template <class F, class R = std::invoke_result_t<F&>>
boost::asio::awaitable<std::expected<R, async::BlockingFailure>> run_blocking_task(F fn) {
  async::BlockingPool* pool = async::blocking_pool_of(co_await boost::asio::this_coro::executor);
  if (pool == nullptr) co_return std::unexpected(async::BlockingFailure::Cancelled);
  co_return co_await async::spawn_blocking(*pool, std::move(fn));
}

template <class T>
struct is_io_result : std::false_type {};
template <class T>
struct is_io_result<std::expected<T, IoError>> : std::true_type {};

// Runs `fn` (returning std::expected<T, IoError>) on the blocking pool of the calling
// coroutine's runtime; a task that cannot deliver its result answers "background task failed".
template <class F, class R = std::invoke_result_t<F&>>
requires is_io_result<R>::value boost::asio::awaitable<R> run_blocking(F fn) {
  auto result = co_await run_blocking_task(std::move(fn));
  if (!result) co_return R(std::unexpect, IoError{background_task_failed(), "background task failed"});
  co_return std::move(*result);
}

}  // namespace qv
