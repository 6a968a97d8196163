/*
 * Spreads HTTP requests over curl loops, one for each executor given at creation. `create` builds
 * the loops and returns a client only when each has initialised; `send` picks one and awaits the
 * result its handler delivers. The client alone owns `Loops`, so a null `loops_` marks a client
 * that was moved from, and `send`, the destructor and the public accessors check for it. Each loop
 * is held by shared pointer, which lets its shutdown run after the client object is gone.
 */
#include "platform/aws/http/http_client.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>

#include "platform/aws/http/curl_multi.h"

namespace qv::aws::http {

namespace asio = boost::asio;

struct HttpClient::Loops {
  std::vector<std::shared_ptr<Impl>> impls;
  std::vector<asio::any_io_executor> executors;  // impls[i] runs on executors[i]
  HttpClientOptions options;
  std::atomic<std::size_t> turn{0};
};

namespace {

HttpError construction_error(const char* message) {
  return detail::make_error(HttpFailure::construction, ConnectorErrorKind::other, HttpErrorReason::other, message);
}

// False for an executor that is not a plain io_context executor, a strand for instance, because
// `target` then yields null.
bool runs_on_this_thread(const asio::any_io_executor& executor) noexcept {
  const auto* io = executor.target<asio::io_context::executor_type>();
  return io && io->running_in_this_thread();
}

}  // namespace

std::expected<HttpClient, HttpError> HttpClient::create(asio::any_io_executor executor, HttpClientOptions options) {
  return create(std::vector<asio::any_io_executor>{std::move(executor)}, std::move(options));
}

std::expected<HttpClient, HttpError> HttpClient::create(const std::vector<asio::any_io_executor>& executors,
                                                        HttpClientOptions options) {
  if (!detail::ensure_curl_global_init())
    return std::unexpected(construction_error("libcurl could not be initialised"));
  if (executors.empty()) return std::unexpected(construction_error("the client has no executor"));
  auto loops = std::make_unique<Loops>();
  // Copied before the division below, so `options()` reports the connection limit the caller gave,
  // not one loop's share.
  loops->options = options;
  loops->executors = executors;
  const auto count = static_cast<long>(executors.size());
  // Rounds up so that no loop ends with a share of zero: 16 over 3 executors gives (16 + 2) / 3 =
  // 6 each, and 2 over 3 gives 1.
  if (options.max_connections > 0) options.max_connections = (options.max_connections + count - 1) / count;
  for (const auto& executor : executors) {
    asio::io_context* io = Impl::io_context_of(executor);
    if (!io) return std::unexpected(construction_error("the client's executor does not run on an io_context"));
    auto impl = std::make_shared<Impl>(*io, options);
    if (!impl->init()) return std::unexpected(construction_error("libcurl refused the client settings"));
    loops->impls.push_back(std::move(impl));
  }
  return HttpClient(std::move(loops));
}

HttpClient::HttpClient(std::unique_ptr<Loops> loops) : loops_(std::move(loops)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;

HttpClient& HttpClient::operator=(HttpClient&& other) noexcept {
  if (this != &other) {
    // Takes the current loops so that the destructor of `old` shuts them down at the end of this
    // block; assigning over `loops_` directly would drop them without `shutdown`.
    HttpClient old(std::move(*this));
    loops_ = std::move(other.loops_);
  }
  return *this;
}

HttpClient::~HttpClient() {
  if (!loops_) return;
  // Each runs on its strand; the last reference then goes with it.
  for (auto& impl : loops_->impls) {
    // Fetched first, because the lambda below moves `impl` away.
    auto strand = impl->strand();
    asio::post(strand, [impl = std::move(impl)] { impl->shutdown(); });
  }
}

// Needs a non-null `loops_`, which `send` checks. `create` refuses an empty executor list, so the
// modulo never divides by zero.
HttpClient::Impl& HttpClient::pick() noexcept {
  auto& impls = loops_->impls;
  if (impls.size() == 1) return *impls.front();
  for (std::size_t i = 0; i < impls.size(); ++i) {
    if (runs_on_this_thread(loops_->executors[i])) return *impls[i];
  }
  // Relaxed order is enough: the counter only spreads requests and guards no other data.
  return *impls[loops_->turn.fetch_add(1, std::memory_order_relaxed) % impls.size()];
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
  if (!loops_) {
    co_return std::unexpected(detail::make_error(HttpFailure::dispatch, ConnectorErrorKind::user,
                                                 HttpErrorReason::client_closed, "the client was closed"));
  }
  // Named locals, no temporaries inside the co_await: g++ 12 may destroy those twice.
  SendInitiation initiation{&pick()};
  HttpResult result = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(HttpResult)>(
      initiation, asio::use_awaitable, std::move(request));
  co_return result;
}

std::size_t HttpClient::active_requests() const noexcept {
  std::size_t active = 0;
  if (loops_) {
    for (const auto& impl : loops_->impls) active += impl->active();
  }
  return active;
}

const HttpClientOptions& HttpClient::options() const noexcept {
  // Gives a moved-from client something to return by reference that outlives the call.
  static const HttpClientOptions none{};
  return loops_ ? loops_->options : none;
}

}  // namespace qv::aws::http
