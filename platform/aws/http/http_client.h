// HTTP/1.1 client over libcurl's multi interface, driven by an Asio executor.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/aws/http/http_tls_trust.h"
#include "platform/aws/http/http_types.h"

namespace qv::aws::http {

struct HttpClientOptions {
  // TCP connect plus TLS handshake; zero leaves libcurl's own limit (300 s).
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  // No byte in either direction for this long fails the request; zero disables it.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
  // Whole request; zero means no limit.
  std::chrono::milliseconds total_timeout{0};
  // libcurl's per-request receive buffer. Larger ones did not read faster on loopback and,
  // allocated and freed per request on whichever thread, stayed resident in malloc's arenas.
  std::size_t receive_buffer_size = 128 * 1024;
  std::size_t send_buffer_size = 256 * 1024;
  bool allow_plain_http = false;
  // The CAs peers are checked against; verification stays on.
  TlsTrust trust;
  // Most connections open at once; further requests wait for a free one.
  long max_connections = 16;
  bool expect_continue = false;
};

class HttpClient {
 public:
  // Fails only if libcurl cannot be initialised.
  static std::expected<HttpClient, HttpError> create(boost::asio::any_io_executor executor,
                                                     HttpClientOptions options = {});
  // One curl loop on each executor, `max_connections` shared out among them. A request joins
  // the loop whose executor runs the sending thread (a lane's own work keeps to its lane), else
  // the next loop in turn.
  static std::expected<HttpClient, HttpError> create(const std::vector<boost::asio::any_io_executor>& executors,
                                                     HttpClientOptions options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  // Requests still running fail with `client_closed`. Destroy clients before their io_context.
  ~HttpClient();

  // Sends one request. Cancelling the awaiting operation (its cancellation slot) stops the
  // request at once and closes its connection. Never throws for transport failures.
  boost::asio::awaitable<HttpResult> send(HttpRequest request);

  // Requests currently in flight.
  std::size_t active_requests() const noexcept;

  const HttpClientOptions& options() const noexcept;

  class Impl;

 private:
  struct Loops;
  explicit HttpClient(std::unique_ptr<Loops> loops);
  Impl& pick() noexcept;
  std::unique_ptr<Loops> loops_;
};

}  // namespace qv::aws::http
