#pragma once

#include <boost/asio/awaitable.hpp>

#include <deque>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

#include "base/async/async_error.h"
#include "base/async/notify.h"

namespace qv::async {

// What tasks hand back to the one coroutine that started them, taken in the order they were
// posted: the "wait for the next task to finish" a TaskSet does not give. Share it with the
// tasks by shared_ptr, since a task may outlive a taker that gave up.
template <class T>
class FinishedQueue {
 public:
  void post(T value) {
    {
      std::lock_guard lock(mutex_);
      finished_.push_back(std::move(value));
    }
    ready_.notify_one();
  }

  std::optional<T> try_take() {
    std::lock_guard lock(mutex_);
    if (finished_.empty()) return std::nullopt;
    T value = std::move(finished_.front());
    finished_.pop_front();
    return value;
  }

  // The oldest posted value, waiting for one; fails only when the wait is cancelled. For one
  // taker at a time.
  boost::asio::awaitable<std::expected<T, AsyncError>> take() {
    for (;;) {
      if (auto value = try_take()) co_return std::move(*value);
      auto woke = co_await ready_.wait();
      if (!woke) co_return std::unexpected(woke.error());
    }
  }

 private:
  std::mutex mutex_;
  std::deque<T> finished_;
  Notify ready_;  // one kept permit covers a post made before the taker waits
};

}  // namespace qv::async
