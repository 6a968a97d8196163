// Request, response and failure types of the HTTP transport.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace qv::aws::http {

// Orders header names ASCII case-insensitively; equal names keep insertion order.
struct HeaderNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

// Header fields as an ordered multimap with case-insensitive lookup.
class HttpHeaders {
 public:
  using Map = std::multimap<std::string, std::string, HeaderNameLess>;

  void add(std::string name, std::string value);
  // Replaces every field of that name by one.
  void set(std::string name, std::string value);
  void erase(std::string_view name);
  // First value of the name, if any.
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const;
  auto equal_range(std::string_view name) const { return fields_.equal_range(name); }

  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }
  std::size_t size() const noexcept { return fields_.size(); }
  bool empty() const noexcept { return fields_.empty(); }
  void clear() noexcept { fields_.clear(); }

 private:
  Map fields_;
};

// Pulls the next bytes of a request body into `dest`; returns how many were written.
using BodyRead = std::function<std::expected<std::size_t, std::error_code>(std::span<std::byte> dest)>;
// Starts the body again from its first byte (needed when a request is re-sent); false if it cannot.
using BodyRewind = std::function<bool()>;

// A request body pulled from a callback; `length` bytes exactly must come out of `read`.
struct StreamBody {
  std::uint64_t length = 0;
  BodyRead read;
  BodyRewind rewind;  // may be empty: the request then cannot be re-sent
};

// No body, a body from memory, or a streamed body.
using RequestBody = std::variant<std::monostate, std::string, StreamBody>;

// Receives response body bytes as they arrive; return false to abort the request.
// Runs on the client's strand, so a slow sink slows the transfer down (backpressure).
using BodySink = std::function<bool(std::span<const std::byte> chunk)>;

class ResponseSink;  // http_response_sink.h
class RequestStop;   // http_request_stop.h

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // sent exactly as given (Host included, when set)
  RequestBody body;
  // Receives the body of a 2xx response; any other status is buffered into `HttpResponse::body`
  // so that callers can read the service's error document.
  BodySink sink;
  // Takes the place of `sink`: sees the answer's head first and may pause the transfer.
  std::shared_ptr<ResponseSink> response_sink;
  // Per-request overrides of the client's defaults (zero: as in HttpClientOptions).
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> stall_timeout;
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<bool> expect_continue;
  // Most bytes of a body read whole into `HttpResponse::body` (no sink was given): one byte
  // more, or a Content-Length above it, stops the transfer with `body_too_large`.
  std::optional<std::size_t> body_limit;
  // With a sink: a 2xx answer whose Content-Length is above it stops with `body_too_large` as
  // soon as its headers arrive, before the sink sees it.
  std::optional<std::uint64_t> declared_limit;
  // Aborts the request, as a cancel does, once stopped (also before it is sent).
  std::shared_ptr<RequestStop> stop;
};

struct HttpResponse {
  std::uint16_t status = 0;
  HttpHeaders headers;
  // The whole body when no sink took it; empty when it went to the sink.
  std::optional<std::string> body;
  // Times the request went out: libcurl sends it again by itself when a reused connection
  // turns out dead before any answer, and the first send may then have been acted on.
  int sends = 0;
};

// The failure classes callers tell apart.
enum class HttpFailure {
  construction,  // the request could not be built (bad URL, refused scheme, bad header)
  timeout,       // the client's own stall or total time-out ran out
  dispatch,      // not sent, or no answer; see ConnectorErrorKind
  response,      // the answer was unreadable or incomplete
};

// Why a dispatch failed, in the connector's terms.
enum class ConnectorErrorKind {
  user,     // refused or stopped on the caller's side (cancel, body source or sink)
  timeout,  // connecting took too long
  io,       // could not resolve, connect or send
  other,    // TLS and everything else
};

// The precise cause, for logs and tests.
enum class HttpErrorReason {
  invalid_url,
  refused_scheme,
  invalid_header,
  invalid_request,
  connect_timeout,
  stall_timeout,
  total_timeout,
  cancelled,
  client_closed,
  body_source_failed,
  body_sink_aborted,
  response_refused,  // the response sink refused the answer's status or headers
  body_too_large,    // a body read whole went past the request's `body_limit`
  connect_failed,
  send_failed,
  tls_failed,
  certificate_untrusted,  // the peer's certificate failed verification
  trust_unreadable,       // the trusted CA file or directory could not be loaded
  no_response,
  body_incomplete,
  malformed_response,
  other,
};

struct HttpError {
  HttpFailure failure = HttpFailure::dispatch;
  ConnectorErrorKind connector_kind = ConnectorErrorKind::other;  // meaningful for dispatch
  HttpErrorReason reason = HttpErrorReason::other;
  std::string message;
  int curl_code = 0;  // 0 when the failure was decided before or outside libcurl
  // Status and headers when they had arrived before the failure.
  std::optional<HttpResponse> partial;
  // The whole request had gone out before the failure, so the server may have acted on it.
  bool request_sent = false;
  int sends = 0;  // as in HttpResponse
};

std::string_view to_string(HttpFailure f) noexcept;
std::string_view to_string(ConnectorErrorKind k) noexcept;
std::string_view to_string(HttpErrorReason r) noexcept;

using HttpResult = std::expected<HttpResponse, HttpError>;

}  // namespace qv::aws::http
