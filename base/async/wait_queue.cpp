#include "base/async/wait_queue.h"

#include <boost/asio/execution/blocking.hpp>
#include <boost/asio/execution/relationship.hpp>

namespace qv::async::detail {

AsyncError to_async_error(ErrorCode ec) {
  if (ec == cancelled_code()) return AsyncError::Cancelled;
  if (ec == panicked_code()) return AsyncError::Panicked;
  return AsyncError::Closed;
}

Wakeups::~Wakeups() {
  if (first_) run(*first_);
  for (auto& p : more_) run(p);
}

void Wakeups::run(Pending& p) {
  // A continuation: woken from one of the runtime's threads, the waiter runs on that thread
  // once the waker's handler returns, rather than waking an idle thread to run it. Woken
  // from any other thread it is queued as any posted handler is.
  auto ex = boost::asio::prefer(p.work, boost::asio::execution::blocking.never,
                                boost::asio::execution::relationship.continuation);
  // Runs on the waiter's own executor, so clearing its slot cannot race the coroutine.
  ex.execute([h = std::move(p.handler), work = std::move(p.work), slot = p.slot, ec = p.ec]() mutable {
    if (slot.is_connected()) slot.clear();
    std::move(h)(ec);
  });
}

void Wakeups::add(WaitNode& node, ErrorCode ec) {
  Pending p{std::move(node.handler), std::move(node.work), node.slot, ec};
  if (!first_)
    first_.emplace(std::move(p));
  else
    more_.push_back(std::move(p));
}

void WaitQueue::push_back(const std::shared_ptr<WaitNode>& node) {
  node->pos = nodes_.insert(nodes_.end(), node);
  node->queued = true;
}

void WaitQueue::insert_ordered(const std::shared_ptr<WaitNode>& node) {
  auto it = nodes_.end();
  while (it != nodes_.begin() && (*std::prev(it))->value > node->value) --it;
  node->pos = nodes_.insert(it, node);
  node->queued = true;
}

void WaitQueue::remove(WaitNode& node) {
  if (!node.queued) return;
  node.queued = false;
  nodes_.erase(node.pos);  // may drop the last reference; callers hold their own
}

void WaitQueue::wake_front(Wakeups& wake, ErrorCode ec) {
  auto node = nodes_.front();
  remove(*node);
  wake.add(*node, ec);
}

void WaitQueue::wake_all(Wakeups& wake, ErrorCode ec) {
  while (!nodes_.empty()) wake_front(wake, ec);
}

void Waitable::after_withdraw(const WaitNode&, Wakeups&) {}

namespace {

class CancelWait {
 public:
  CancelWait(std::weak_ptr<Waitable> state, std::shared_ptr<WaitNode> node)
      : state_(std::move(state)), node_(std::move(node)) {}

  void operator()(boost::asio::cancellation_type_t type) {
    if (type == boost::asio::cancellation_type::none) return;
    auto state = state_.lock();
    if (!state) return;
    Wakeups wake;
    std::lock_guard lock(state->mutex);
    if (!node_->queued) return;  // already granted: the grant stands
    state->queue.remove(*node_);
    wake.add(*node_, cancelled_code());
    state->after_withdraw(*node_, wake);
  }

 private:
  std::weak_ptr<Waitable> state_;
  std::shared_ptr<WaitNode> node_;
};

struct ParkInitiation {
  std::shared_ptr<Waitable> state;
  Enqueue enqueue;

  template <typename Handler>
  void operator()(Handler&& handler) {
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto node = std::make_shared<WaitNode>();
    std::optional<ErrorCode> now;
    {
      std::lock_guard lock(state->mutex);
      now = enqueue(node);
      if (!now) {
        // Parked: nobody can grant the node before the lock goes, so it is completed here.
        node->work = boost::asio::prefer(boost::asio::any_io_executor(boost::asio::get_associated_executor(handler)),
                                         boost::asio::execution::outstanding_work.tracked);
        // Swapped in: this Asio's move assignment of any_completion_handler recurses forever.
        WaitHandler(std::forward<Handler>(handler)).swap(node->handler);
        if (slot.is_connected()) {
          // Installed under the lock, before anyone can grant the node and resume the coroutine.
          node->slot = slot;
          slot.template emplace<CancelWait>(std::weak_ptr<Waitable>(state), node);
        }
        return;
      }
    }
    // Granted at once (the common case): completed as a wake-up is, after the lock, without
    // erasing the handler's type or tracking work for a wait that never was.
    auto ex =
        boost::asio::prefer(boost::asio::any_io_executor(boost::asio::get_associated_executor(handler)),
                            boost::asio::execution::blocking.never, boost::asio::execution::relationship.continuation);
    ex.execute([h = std::forward<Handler>(handler), ec = *now]() mutable { std::move(h)(ec); });
  }
};

}  // namespace

void park_call(Waitable& state, Enqueue& enqueue, ParkedCall call) {
  ParkInitiation{state.shared_from_this(), enqueue}(std::move(call));
}

boost::asio::awaitable<ErrorCode> park(Waitable& state, Enqueue& enqueue) {
  ParkInitiation initiation{state.shared_from_this(), std::move(enqueue)};
  const auto token = boost::asio::as_tuple(boost::asio::use_awaitable);
  try {
    auto op = boost::asio::async_initiate<decltype(token), void(ErrorCode)>(std::move(initiation), token);
    auto [ec] = co_await std::move(op);
    co_return ec;
  } catch (const boost::system::system_error&) {
    // Asio refuses to start an operation in a coroutine that is already cancelled.
    co_return cancelled_code();
  }
}

}  // namespace qv::async::detail
