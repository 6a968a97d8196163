// Type-erased completion of one request (internal). Boost 1.81's any_completion_handler
// mishandles move-assignment and executor lookup, so the transport keeps its own.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>

#include <memory>
#include <utility>

#include "platform/aws/http/http_types.h"

namespace qv::aws::http::detail {

class ResultHandler {
 public:
  ResultHandler() = default;

  template <class Handler>
  static ResultHandler wrap(Handler handler) {
    ResultHandler r;
    r.impl_ = std::make_unique<Model<Handler>>(std::move(handler));
    return r;
  }

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  boost::asio::cancellation_slot cancellation_slot() const { return impl_->slot(); }

  // Hands the result to the handler's own executor; never runs it inline.
  void post(HttpResult result) && {
    auto impl = std::move(impl_);
    impl->post(std::move(result));
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual boost::asio::cancellation_slot slot() const = 0;
    virtual void post(HttpResult result) = 0;
  };

  template <class Handler>
  struct Model final : Base {
    explicit Model(Handler h)
        : handler(std::move(h)),
          work(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                   boost::asio::execution::outstanding_work.tracked)) {}

    boost::asio::cancellation_slot slot() const override {
      return boost::asio::get_associated_cancellation_slot(handler);
    }

    // Deferred, not posted: the awaiting side runs on the curl loop's thread once the loop's
    // handler returns, instead of waking an idle worker for it.
    void post(HttpResult result) override {
      auto ex = work;
      boost::asio::defer(ex, [h = std::move(handler), r = std::move(result)]() mutable {
        auto s = boost::asio::get_associated_cancellation_slot(h);
        if (s.is_connected()) s.clear();
        std::move(h)(std::move(r));
      });
    }

    Handler handler;
    // Keeps the awaiting side's executor busy while the request runs.
    decltype(boost::asio::prefer(boost::asio::get_associated_executor(std::declval<Handler&>()),
                                 boost::asio::execution::outstanding_work.tracked)) work;
  };

  std::unique_ptr<Base> impl_;
};

}  // namespace qv::aws::http::detail
