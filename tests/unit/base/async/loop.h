#pragma once

// A single-threaded io_context the test drives by hand, so cancellation can be emitted
// between steps without racing the coroutines. An emit from the test thread is delivered
// through the loop: it takes effect at the next settle().

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace qv::async::testing {

template <typename T>
using Result = std::shared_ptr<std::optional<T>>;

class Loop {
 public:
  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs every handler that is ready, including those they make ready.
  void settle() {
    io_.restart();
    io_.poll();
  }

  // Runs until `done` holds; the bound is only a guard against a hang.
  bool run_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  template <typename T>
  Result<T> start(boost::asio::awaitable<T> task, boost::asio::cancellation_slot slot = {}) {
    auto out = std::make_shared<std::optional<T>>();
    boost::asio::co_spawn(io_, store(std::move(task), out),
                          boost::asio::bind_cancellation_slot(slot, [](std::exception_ptr e) {
                            if (e) std::rethrow_exception(e);
                          }));
    return out;
  }

 private:
  template <typename T>
  static boost::asio::awaitable<void> store(boost::asio::awaitable<T> task, Result<T> out) {
    out->emplace(co_await std::move(task));
  }

  boost::asio::io_context io_;
};

}  // namespace qv::async::testing
