#include "base/async/runtime.h"

#include "base/async/blocking_pool_service.h"
#include "base/async/spawn.h"
#include "base/async/strand_of.h"
#include "base/async/task_end.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::async {
namespace {

// Set on the runtime's own threads only, for the rule that they never block on the disk.
thread_local bool t_runtime_thread = false;

}  // namespace

bool on_runtime_thread() { return t_runtime_thread; }

namespace detail {

// An io_context whose services can be shut down before it is destroyed.
class Context : public boost::asio::io_context {
 public:
  using boost::asio::io_context::io_context;
  void shut_down() { shutdown(); }
};

class RuntimeImpl {
 public:
  RuntimeImpl(std::size_t workers, std::size_t blocking, std::size_t lane_count)
      : blocking_pool(blocking), work(boost::asio::make_work_guard(context)) {
    if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    if (lane_count == 0) lane_count = 1;
    for (std::size_t i = 0; i < lane_count; ++i) {
      lanes.push_back(std::make_unique<Context>(1));
      lane_work.push_back(boost::asio::make_work_guard(*lanes.back()));
      lane_executors.emplace_back(lanes.back()->get_executor());
      // Run by its one thread below: its tasks need no strand of their own.
      mark_one_thread(lane_executors.back());
    }
    threads.reserve(workers + lane_count);
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back([this] { serve(context); });
    for (auto& lane : lanes) threads.emplace_back([io = lane.get()] { serve(*io); });
  }

  // Objects of one context can be held by work pending on another (a transfer's frame holds
  // the account's listing client): all drop their pending work while all still exist, so
  // nothing released then reaches a context already destroyed.
  ~RuntimeImpl() {
    tasks.reset();
    for (auto& lane : lanes) lane->shut_down();
    context.shut_down();
  }

  static void serve(boost::asio::io_context& io) {
    t_runtime_thread = true;
    for (;;) {
      try {
        io.run();
        return;
      } catch (...) {
        // A completion handler threw; the loop itself is intact, so keep serving.
      }
    }
  }

  Context context;
  std::vector<std::unique_ptr<Context>> lanes;
  std::vector<boost::asio::any_io_executor> lane_executors;
  BlockingPool blocking_pool;
  std::unique_ptr<TaskSet> tasks = std::make_unique<TaskSet>(context.get_executor());
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> lane_work;
  std::vector<std::thread> threads;

  std::mutex mutex;  // guards the stop flags for block_on callers
  std::condition_variable cv;
  bool stopping = false;
  bool stopped = false;
};

}  // namespace detail

Runtime::Runtime(std::size_t worker_threads, std::size_t blocking_threads, std::size_t lanes)
    : impl_(std::make_unique<detail::RuntimeImpl>(worker_threads, blocking_threads, lanes)) {
  // Work running on this runtime finds its blocking pool through its executor.
  attach_blocking_pool(impl_->context.get_executor(), impl_->blocking_pool);
  attach_task_set(impl_->context.get_executor(), *impl_->tasks);
  for (auto& lane : impl_->lanes) {
    attach_blocking_pool(lane->get_executor(), impl_->blocking_pool);
    attach_task_set(lane->get_executor(), *impl_->tasks);
  }
}

Runtime::~Runtime() { stop(); }

boost::asio::any_io_executor Runtime::executor() const { return impl_->context.get_executor(); }

const std::vector<boost::asio::any_io_executor>& Runtime::lane_executors() const { return impl_->lane_executors; }

BlockingPool& Runtime::blocking_pool() { return impl_->blocking_pool; }

std::size_t Runtime::worker_count() const { return impl_->threads.size() - impl_->lanes.size(); }

TaskSet& Runtime::tasks() { return *impl_->tasks; }

void Runtime::spawn(boost::asio::awaitable<void> task) {
  spawn_task(impl_->context.get_executor(), std::move(task), TaskEnd(impl_->context.get_executor(), "a spawned task"));
}

std::expected<void, AsyncError> Runtime::run_to_end(boost::asio::awaitable<void> task) {
  struct Outcome {
    bool done = false;
    bool panicked = false;
  };
  auto outcome = std::make_shared<Outcome>();
  auto* impl = impl_.get();
  {
    std::lock_guard lock(impl->mutex);
    if (impl->stopped) return std::unexpected(AsyncError::Closed);
  }
  boost::asio::co_spawn(boost::asio::make_strand(impl->context), std::move(task),
                        [impl, outcome](std::exception_ptr e) {
                          std::lock_guard lock(impl->mutex);
                          outcome->done = true;
                          outcome->panicked = e != nullptr;
                          impl->cv.notify_all();
                        });
  std::unique_lock lock(impl->mutex);
  impl->cv.wait(lock, [&] { return outcome->done || impl->stopped; });
  if (!outcome->done) return std::unexpected(AsyncError::Closed);
  if (outcome->panicked) return std::unexpected(AsyncError::Panicked);
  return {};
}

std::size_t Runtime::stop(std::chrono::milliseconds blocking_grace) {
  auto& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    if (impl.stopping) return 0;
    impl.stopping = true;
  }
  const std::size_t left = impl.blocking_pool.stop_within(blocking_grace);
  impl.work.reset();
  for (auto& guard : impl.lane_work) guard.reset();
  impl.context.stop();
  for (auto& lane : impl.lanes) lane->stop();
  for (auto& t : impl.threads) t.join();
  std::lock_guard lock(impl.mutex);
  impl.stopped = true;
  impl.cv.notify_all();
  return left;
}

}  // namespace qv::async
