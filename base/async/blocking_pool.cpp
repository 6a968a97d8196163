#include "base/async/blocking_pool.h"

#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

#include "base/async/wait_queue.h"

namespace qv::async {
namespace detail {

enum class JobPhase { Queued, Running, Finished, Panicked, Dropped };

class JobState final : public Waitable {
 public:
  explicit JobState(std::shared_ptr<BlockingJob> j) : job(std::move(j)) {}

  std::shared_ptr<BlockingJob> job;
  JobPhase phase = JobPhase::Queued;

  // Settles the job and wakes its waiter, if it still waits.
  void settle(JobPhase to, Wakeups& wake) {
    phase = to;
    ErrorCode ec;
    if (to == JobPhase::Panicked) ec = panicked_code();
    if (to == JobPhase::Dropped) ec = cancelled_code();
    queue.wake_all(wake, ec);
  }

  // Work nobody waits for any more is not started.
  void after_withdraw(const WaitNode&, Wakeups&) override {
    if (phase == JobPhase::Queued) phase = JobPhase::Dropped;
  }
};

}  // namespace detail

class BlockingPool::Impl {
 public:
  explicit Impl(std::size_t count) {
    if (count == 0) count = 8;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back([this] { serve(); });
  }

  void serve() {
    for (;;) {
      std::shared_ptr<detail::JobState> job;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      {
        std::lock_guard lock(job->mutex);
        if (job->phase != detail::JobPhase::Queued) continue;
        job->phase = detail::JobPhase::Running;
      }
      auto outcome = detail::JobPhase::Finished;
      try {
        job->job->run();
      } catch (...) {
        outcome = detail::JobPhase::Panicked;
      }
      detail::Wakeups wake;
      std::lock_guard lock(job->mutex);
      job->settle(outcome, wake);
    }
  }

  // False once the pool is stopping.
  bool submit(std::shared_ptr<detail::JobState> job) {
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      jobs.push_back(std::move(job));
    }
    cv.notify_one();
    return true;
  }

  void stop() {
    std::deque<std::shared_ptr<detail::JobState>> dropped;
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
      dropped.swap(jobs);
    }
    cv.notify_all();
    for (auto& job : dropped) {
      detail::Wakeups wake;
      std::lock_guard lock(job->mutex);
      if (job->phase == detail::JobPhase::Queued) job->settle(detail::JobPhase::Dropped, wake);
    }
    for (auto& t : threads) t.join();
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::shared_ptr<detail::JobState>> jobs;
  bool stopping = false;
  std::vector<std::thread> threads;
};

BlockingPool::BlockingPool(std::size_t threads) : impl_(std::make_unique<Impl>(threads)) {}

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::stop() { impl_->stop(); }

std::size_t BlockingPool::thread_count() const { return impl_->threads.size(); }

namespace detail {

boost::asio::awaitable<std::optional<BlockingFailure>> run_on_pool(
    BlockingPool& pool, const std::shared_ptr<BlockingJob>& job) {
  auto state = std::make_shared<JobState>(job);
  if (!pool.impl_->submit(state)) co_return BlockingFailure::Cancelled;
  auto enqueue_fn = [state](const std::shared_ptr<WaitNode>& node) -> std::optional<ErrorCode> {
    switch (state->phase) {
      case JobPhase::Finished: return ErrorCode{};
      case JobPhase::Panicked: return panicked_code();
      case JobPhase::Dropped: return cancelled_code();
      case JobPhase::Queued:
      case JobPhase::Running: break;
    }
    state->queue.push_back(node);
    return std::nullopt;
  };
  Enqueue enqueue(enqueue_fn);
  auto ec = co_await park(*state, enqueue);
  if (!ec) co_return std::nullopt;
  if (ec == cancelled_code()) {
    std::lock_guard lock(state->mutex);
    if (state->phase == JobPhase::Queued) state->phase = JobPhase::Dropped;
  }
  if (ec == panicked_code()) co_return BlockingFailure::Panicked;
  co_return BlockingFailure::Cancelled;
}

}  // namespace detail
}  // namespace qv::async
