/*
 * Wraps a shared implementation object in a move-only handle with a coroutine interface. create
 * sets up libcurl first, then the implementation, and hands out a handle when both succeed. send
 * turns the implementation's callback completion into an awaited result. The destructor leaves
 * shutdown to the implementation's strand, so it does not wait for requests to end. A handle that
 * was moved from holds no implementation, and its methods check for that.
 */
#include "platform/aws/http_client.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/aws/curl_multi.h"

namespace qv::aws::http {

namespace asio = boost::asio;

std::expected<HttpClient, HttpError> HttpClient::create(asio::any_io_executor executor, HttpClientOptions options) {
  if (!detail::ensure_curl_global_init())
    return std::unexpected(detail::make_error(HttpFailure::construction, ConnectorErrorKind::other, HttpErrorReason::other,
                                              "libcurl could not be initialised"));
  auto impl = std::make_shared<Impl>(std::move(executor), std::move(options));
  // On failure the Impl is simply released with the local pointer: no HttpClient owns it yet, so
  // no shutdown is posted for it.
  if (!impl->init())
    return std::unexpected(detail::make_error(HttpFailure::construction, ConnectorErrorKind::other, HttpErrorReason::other,
                                              "libcurl refused the client settings"));
  return HttpClient(std::move(impl));
}

HttpClient::HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    // old takes the present implementation, and its destructor posts the shutdown when this block
    // ends. Without the self check, a move onto itself would leave the client closed.
    HttpClient old(std::move(*this));
    impl_ = std::move(other.impl_);
  }
  return *this;
}

HttpClient::~HttpClient() {
  if (!impl_) return;
  // Runs on the strand; the last reference then goes with it.
  auto strand = impl_->strand();
  asio::post(strand, [impl = std::move(impl_)] { impl->shutdown(); });
}

namespace {

// Runs synchronously while the client is alive (send checked it), so a plain pointer suffices.
struct SendInitiation {
  HttpClient::Impl* impl;

  template <class Handler>
  void operator()(Handler handler, HttpRequest request) const {
    impl->start(impl->next_id(), std::move(request), detail::ResultHandler::wrap(std::move(handler)));
  }
};

}  // namespace

asio::awaitable<HttpResult> HttpClient::send(HttpRequest request) {
  if (!impl_) {
    co_return std::unexpected(detail::make_error(HttpFailure::dispatch, ConnectorErrorKind::user, HttpErrorReason::client_closed,
                                                 "the client was closed"));
  }
  // Named locals, no temporaries inside the co_await: g++ 12 may destroy those twice.
  SendInitiation initiation{impl_.get()};
  HttpResult result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpResult)>(
      initiation, asio::use_awaitable, std::move(request));
  co_return result;
}

std::size_t HttpClient::active_requests() const noexcept { return impl_ ? impl_->active() : 0; }

const HttpClientOptions& HttpClient::options() const noexcept {
  // Static, so the returned reference stays valid for a client that has no implementation.
  static const HttpClientOptions none{};
  return impl_ ? impl_->options() : none;
}

}  // namespace qv::aws::http
