#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace qv::async {

enum class BlockingFailure {
  Panicked,   // the work threw
  Cancelled,  // the pool stopped or the wait was cancelled before the work ran or finished
};

class BlockingPool;

namespace detail {

struct BlockingJob {
  virtual ~BlockingJob() = default;
  virtual void run() = 0;  // may throw
};

// Resolves to nullopt once `job` ran to its end on the pool.
boost::asio::awaitable<std::optional<BlockingFailure>> run_on_pool(BlockingPool& pool,
                                                                   const std::shared_ptr<BlockingJob>& job);

}  // namespace detail

// Threads for work that blocks (files, the credential store), kept off the runtime's workers.
class BlockingPool {
 public:
  // 0 threads means the default of 8.
  explicit BlockingPool(std::size_t threads = 0);
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool();  // stop()

  // Work not started yet fails with Cancelled; work running is finished; joins the threads.
  void stop();
  // As stop(), but waits at most `bound` for running work: a thread still in its work then (a
  // read stuck on a dead mount) is left to the process exit. Answers how many were left.
  std::size_t stop_within(std::chrono::milliseconds bound);
  std::size_t thread_count() const;

 private:
  friend boost::asio::awaitable<std::optional<BlockingFailure>> detail::run_on_pool(
      BlockingPool&, const std::shared_ptr<detail::BlockingJob>&);
  class Impl;
  // Shared with the threads: one left running past stop_within still reaches it.
  std::shared_ptr<Impl> impl_;
};

// Runs `fn` on the pool; the awaiting coroutine resumes on its own executor. A cancelled wait
// answers Cancelled at once; work already running then finishes unobserved.
// Name the lambda before the co_await: g++ 12 destroys a lambda that is a temporary of a
// co_await expression twice, so `co_await spawn_blocking(pool, [p] {...})` frees p twice.
template <typename F, typename R = std::invoke_result_t<F&>>
boost::asio::awaitable<std::expected<R, BlockingFailure>> spawn_blocking(BlockingPool& pool, F fn) {
  struct Job final : detail::BlockingJob {
    explicit Job(F f) : fn(std::move(f)) {}
    void run() override {
      if constexpr (std::is_void_v<R>) {
        std::invoke(fn);
      } else {
        out.emplace(std::invoke(fn));
      }
    }
    F fn;
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> out{};
  };
  auto job = std::make_shared<Job>(std::move(fn));
  std::shared_ptr<detail::BlockingJob> erased = job;
  if (auto failure = co_await detail::run_on_pool(pool, erased)) co_return std::unexpected(*failure);
  if constexpr (std::is_void_v<R>) {
    co_return std::expected<void, BlockingFailure>{};
  } else {
    co_return std::move(*job->out);
  }
}

}  // namespace qv::async
