#pragma once

// Internal to base/async: the one way a primitive parks a coroutine and wakes it.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/async/async_error.h"

namespace qv::async::detail {

using ErrorCode = boost::system::error_code;
using WaitHandler = boost::asio::any_completion_handler<void(ErrorCode)>;

// Completion codes a parked waiter can be woken with.
inline ErrorCode cancelled_code() { return boost::asio::error::operation_aborted; }
inline ErrorCode closed_code() { return boost::asio::error::shut_down; }
inline ErrorCode panicked_code() { return boost::asio::error::fault; }
AsyncError to_async_error(ErrorCode ec);

struct WaitNode {
  WaitHandler handler;
  boost::asio::any_io_executor work;  // keeps the waiter's executor busy while parked
  boost::asio::cancellation_slot slot;
  std::uint64_t value = 0;  // what the waiter asks for: permits, a kind, a deadline
  bool queued = false;
  std::list<std::shared_ptr<WaitNode>>::iterator pos;
};

// Completions gathered under a lock; they are posted when this object dies, so declare it
// before the lock guard and no lock is held while a waiter resumes.
class Wakeups {
 public:
  Wakeups() = default;
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;
  ~Wakeups();

  void add(WaitNode& node, ErrorCode ec);

 private:
  struct Pending {
    WaitHandler handler;
    boost::asio::any_io_executor work;
    boost::asio::cancellation_slot slot;
    ErrorCode ec;
  };
  void run(Pending& p);
  // Mostly one waiter is woken at a time: it needs no heap block.
  std::optional<Pending> first_;
  std::vector<Pending> more_;
};

// FIFO list of parked waiters; guarded by the owner's mutex.
class WaitQueue {
 public:
  bool empty() const { return nodes_.empty(); }
  std::size_t size() const { return nodes_.size(); }
  WaitNode& front() { return *nodes_.front(); }
  void push_back(const std::shared_ptr<WaitNode>& node);
  // Keeps the queue ordered by `value`, ties in arrival order.
  void insert_ordered(const std::shared_ptr<WaitNode>& node);
  void remove(WaitNode& node);
  void wake_front(Wakeups& wake, ErrorCode ec = {});
  void wake_all(Wakeups& wake, ErrorCode ec = {});

 private:
  std::list<std::shared_ptr<WaitNode>> nodes_;
};

// Shared state of a primitive: the lock and the queue its waiters park in.
class Waitable : public std::enable_shared_from_this<Waitable> {
 public:
  virtual ~Waitable() = default;

  std::mutex mutex;
  WaitQueue queue;

  // Under `mutex`, after a cancelled waiter left `queue`: lets the waiters behind it in.
  virtual void after_withdraw(const WaitNode& node, Wakeups& wake);
};

// Runs under the owner's mutex: a code to complete at once, or nullopt after parking `node`.
// Refers to the caller's function, which outlives the park: a waiter's few captures would not
// fit a std::function without a heap block.
class Enqueue {
 public:
  template <typename F>
  requires(!std::is_same_v<std::remove_cvref_t<F>, Enqueue>) explicit Enqueue(F& f) noexcept
      : fn_(&f), call_([](void* fn, const std::shared_ptr<WaitNode>& node) { return (*static_cast<F*>(fn))(node); }) {}

  std::optional<ErrorCode> operator()(const std::shared_ptr<WaitNode>& node) const { return call_(fn_, node); }

 private:
  void* fn_;
  std::optional<ErrorCode> (*call_)(void*, const std::shared_ptr<WaitNode>&);
};

// Parks the calling coroutine until woken or cancelled through its cancellation slot.
// Never throws: a coroutine already cancelled gets cancelled_code(). `enqueue` is a named
// object of the caller: g++ 12 destroys a lambda that is a temporary of a co_await
// expression twice.
boost::asio::awaitable<ErrorCode> park(Waitable& state, Enqueue& enqueue);

// A waiter that is a function rather than a coroutine: it runs on `executor` once woken.
struct ParkedCall {
  using executor_type = boost::asio::any_io_executor;
  executor_type executor;
  std::move_only_function<void(ErrorCode)> call;
  executor_type get_executor() const noexcept { return executor; }
  void operator()(ErrorCode ec) { call(ec); }
};
// Parks `call` as `park` parks a coroutine, or runs it at once (not inline) when `enqueue`
// completes; nothing can cancel it but the primitive's own close.
void park_call(Waitable& state, Enqueue& enqueue, ParkedCall call);

}  // namespace qv::async::detail
