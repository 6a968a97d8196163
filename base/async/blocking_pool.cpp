/*
 * Runs blocking jobs on a fixed set of threads and reports each outcome to a waiting coroutine. A
 * job goes through submit into a shared deque, a thread in serve takes it, and settle records the
 * final phase and wakes the waiter. The pool's mutex guards the deque, the stop flag and the ended
 * flags, while each job's own mutex guards its phase and waiter; the code never holds both at
 * once. Stopping empties the deque, drops what was in it, then joins or detaches the threads.
 */
#include "base/async/blocking_pool.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <optional>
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
    // The phase is kept as well as signalled, because a job may settle before its coroutine has
    // queued a waiter; run_on_pool then reads the result from the phase.
    phase = to;
    ErrorCode ec;
    if (to == JobPhase::Panicked) ec = panicked_code();
    if (to == JobPhase::Dropped) ec = cancelled_code();
    queue.wake_all(wake, ec);
  }

  // Work nobody waits for any more is not started.
  void after_withdraw(const WaitNode&, Wakeups&) override {
    // A Running job keeps its phase, since the thread executing it will still settle it.
    if (phase == JobPhase::Queued) phase = JobPhase::Dropped;
  }
};

}  // namespace detail

class BlockingPool::Impl : public std::enable_shared_from_this<Impl> {
 public:
  explicit Impl(std::size_t count) : count(count == 0 ? 8 : count) {}

  // Not in the constructor: each thread holds the Impl, which must be owned by then.
  void start() {
    threads.reserve(count);
    // Sized before the first thread starts, as each thread writes its own slot on the way out.
    ended.assign(count, false);
    for (std::size_t i = 0; i < count; ++i) {
      threads.emplace_back([self = shared_from_this(), i] {
        self->serve();
        std::lock_guard lock(self->mutex);
        self->ended[i] = true;
        self->cv.notify_all();
      });
    }
  }

  void serve() {
    for (;;) {
      std::shared_ptr<detail::JobState> job;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return stopping || !jobs.empty(); });
        // Reached with an empty deque only when stopping, so this is the thread's exit.
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      {
        std::lock_guard lock(job->mutex);
        // The job can be dropped between leaving the deque and this check; claiming it under its
        // own mutex decides whether it runs.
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

  std::size_t stop(std::optional<std::chrono::milliseconds> bound) {
    std::deque<std::shared_ptr<detail::JobState>> dropped;
    {
      std::lock_guard lock(mutex);
      // Only the first call does the work; later ones, such as the destructor's after stop_within,
      // return 0 without touching the threads again.
      if (stopping) return 0;
      stopping = true;
      dropped.swap(jobs);
    }
    cv.notify_all();
    for (auto& job : dropped) {
      detail::Wakeups wake;
      std::lock_guard lock(job->mutex);
      // A job whose waiter withdrew is already Dropped and needs no second settling.
      if (job->phase == detail::JobPhase::Queued) job->settle(detail::JobPhase::Dropped, wake);
    }
    std::vector<bool> done;
    {
      std::unique_lock lock(mutex);
      auto all_ended = [&] { return std::find(ended.begin(), ended.end(), false) == ended.end(); };
      if (bound)
        cv.wait_for(lock, *bound, all_ended);
      else
        cv.wait(lock, all_ended);
      // Copied so that joining happens without the mutex. A thread that ends after this copy is
      // still detached and counted: with two threads and flags true, false, one is joined, one is
      // detached and the result is 1.
      done = ended;
    }
    std::size_t left = 0;
    for (std::size_t i = 0; i < threads.size(); ++i) {
      if (done[i]) {
        threads[i].join();
      } else {
        threads[i].detach();
        ++left;
      }
    }
    return left;
  }

  const std::size_t count;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::shared_ptr<detail::JobState>> jobs;
  bool stopping = false;
  std::vector<std::thread> threads;
  // The bits are packed, so even writes to different slots need the lock.
  std::vector<bool> ended;  // guarded by `mutex`
};

BlockingPool::BlockingPool(std::size_t threads) : impl_(std::make_shared<Impl>(threads)) { impl_->start(); }

BlockingPool::~BlockingPool() { stop(); }

void BlockingPool::stop() { (void)impl_->stop(std::nullopt); }

std::size_t BlockingPool::stop_within(std::chrono::milliseconds bound) { return impl_->stop(bound); }

std::size_t BlockingPool::thread_count() const { return impl_->count; }

namespace detail {

boost::asio::awaitable<std::optional<BlockingFailure>> run_on_pool(BlockingPool& pool,
                                                                   const std::shared_ptr<BlockingJob>& job) {
  auto state = std::make_shared<JobState>(job);
  if (!pool.impl_->submit(state)) co_return BlockingFailure::Cancelled;
  auto enqueue_fn = [state](const std::shared_ptr<WaitNode>& node) -> std::optional<ErrorCode> {
    // The job was submitted before this wait began, so it may already be over; queueing then would
    // wait for a wake-up that has passed.
    switch (state->phase) {
      case JobPhase::Finished:
        return ErrorCode{};
      case JobPhase::Panicked:
        return panicked_code();
      case JobPhase::Dropped:
        return cancelled_code();
      case JobPhase::Queued:
      case JobPhase::Running:
        break;
    }
    state->queue.push_back(node);
    return std::nullopt;
  };
  Enqueue enqueue(enqueue_fn);
  auto ec = co_await park(*state, enqueue);
  if (!ec) co_return std::nullopt;
  // The same code arrives for a dropped job and for a cancelled wait. If the job is still Queued,
  // marking it Dropped makes serve skip it; a Running one is left to finish.
  if (ec == cancelled_code()) {
    std::lock_guard lock(state->mutex);
    if (state->phase == JobPhase::Queued) state->phase = JobPhase::Dropped;
  }
  if (ec == panicked_code()) co_return BlockingFailure::Panicked;
  co_return BlockingFailure::Cancelled;
}

}  // namespace detail
}  // namespace qv::async
