#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/async/async_error.h"
#include "base/async/blocking_pool.h"
#include "base/async/runtime_thread.h"
#include "base/async/task_set.h"

namespace qv::async {

namespace detail {
class RuntimeImpl;
}

// One multi-threaded io_context run by its worker threads, lanes of one thread each beside it,
// and the blocking pool. Objects that coroutines wait on must be destroyed before the runtime, like any
// Asio I/O object.
class Runtime {
 public:
  // 0 worker threads means one per hardware thread, never fewer than 2; 0 lanes means one.
  explicit Runtime(std::size_t worker_threads = 0, std::size_t blocking_threads = 0, std::size_t lanes = 0);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();  // stop()

  boost::asio::any_io_executor executor() const;
  // Each lane is one thread of its own: work made of many short steps that hand over to each
  // other (a transfer and its connections) runs there without waking the workers for each step.
  const std::vector<boost::asio::any_io_executor>& lane_executors() const;
  BlockingPool& blocking_pool();
  std::size_t worker_count() const;
  // Every task spawned through spawn_task on this runtime's executors, which quitting cancels.
  TaskSet& tasks();

  // Runs a detached task on its own strand, so Asio's cancellation within it never races.
  void spawn(boost::asio::awaitable<void> task);

  // Runs `task` on the runtime and blocks the calling thread, which must not be one of the
  // runtime's, until it ends. Closed when the runtime stopped first, Panicked when it threw.
  template <typename T>
  std::expected<T, AsyncError> block_on(boost::asio::awaitable<T> task) {
    std::optional<T> out;
    auto done = run_to_end(store_result(std::move(task), out));
    if (!done) return std::unexpected(done.error());
    return std::move(*out);
  }
  std::expected<void, AsyncError> block_on(boost::asio::awaitable<void> task) { return run_to_end(std::move(task)); }

  // Ends the blocking pool (queued work fails, running work gets `blocking_grace` to finish and
  // is then left to the process exit), then stops and joins the workers; suspended coroutines
  // are never resumed. Answers how many blocking threads were left in their work. Idempotent;
  // must not be called from a worker thread.
  std::size_t stop(std::chrono::milliseconds blocking_grace = std::chrono::seconds(2));

 private:
  template <typename T>
  static boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> task, std::optional<T>& out) {
    out.emplace(co_await std::move(task));
  }
  std::expected<void, AsyncError> run_to_end(boost::asio::awaitable<void> task);

  std::unique_ptr<detail::RuntimeImpl> impl_;
};

}  // namespace qv::async
