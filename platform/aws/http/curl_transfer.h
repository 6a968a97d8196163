// One request's libcurl easy handle and the state its callbacks fill (internal).
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/aws/http/curl_completion.h"
#include "platform/aws/http/curl_handles.h"
#include "platform/aws/http/curl_header_lines.h"
#include "platform/aws/http/http_client.h"
#include "platform/aws/http/http_request_stop.h"
#include "platform/aws/http/http_response_sink.h"

namespace qv::aws::http::detail {

using CompletionHandler = ResultHandler;
using Clock = std::chrono::steady_clock;

struct Transfer {
  explicit Transfer(CompletionHandler h) : handler(std::move(h)) {}
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  std::uint64_t id = 0;
  EasyHandle easy;  // fresh, or a finished request's after curl_easy_reset
  HeaderLines headers;
  HttpRequest request;
  HttpResponse response;
  std::string body;                       // buffered response body
  std::optional<std::size_t> body_limit;  // for `body` when no sink takes the answer
  bool error_body_cut = false;            // an error answer's body, kept for a sink request, filled its room

  // Request body progress (memory or stream).
  std::uint64_t body_length = 0;
  std::uint64_t body_sent = 0;
  bool body_with_head = false;  // curl holds the body and sends it with the headers

  // Response parsing.
  bool headers_complete = false;  // headers of a final (non-1xx) response arrived
  bool sink_decided = false;
  bool to_sink = false;
  std::shared_ptr<ResponseSink> sink;  // the request's, or its function sink wrapped
  bool sink_begun = false;             // begin() accepted this answer
  bool paused = false;                 // the sink was busy; waiting for resume
  std::function<void()> resume;        // set by the driver: unpauses this transfer

  // Set by a callback that stopped the transfer, so its curl error is reported as the cause.
  std::optional<HttpErrorReason> abort_reason;
  std::string abort_message;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Time-outs, decided when the request is configured (zero = none).
  std::chrono::milliseconds stall_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  Clock::time_point started{};
  Clock::time_point last_activity{};
  bool connected = false;
  Clock::time_point connected_at{};    // the attempt's own time starts here, not in curl's queue
  std::function<void()> on_connected;  // set by the driver: arms the whole-attempt limit
  int sends = 0;                       // prereq calls: curl's own resends on a dead reused connection included
  curl_off_t seen_down = 0;
  curl_off_t seen_up = 0;
  std::optional<Clock::time_point> deadline;  // the driver's next look at this transfer's limits
  RequestStop::Watch stop_watch;              // the request's stop, watched until the transfer completes

  CompletionHandler handler;
};

// Callback context for curl's sockets, new and closed; implemented by the multi driver.
struct SocketCloser {
  virtual void on_new_socket(curl_socket_t fd) noexcept = 0;
  virtual void on_close_socket(curl_socket_t fd) noexcept = 0;

 protected:
  ~SocketCloser() = default;
};

// Validates the request and sets every option of `t.easy` (made here when the driver gave none);
// fails with a construction failure.
std::expected<void, HttpError> configure_transfer(Transfer& t, const HttpClientOptions& options, SocketCloser& closer);

// The result of a transfer curl finished with `code`.
HttpResult finished_result(Transfer& t, CURLcode code);

HttpError make_error(HttpFailure failure, ConnectorErrorKind kind, HttpErrorReason reason, std::string message);

}  // namespace qv::aws::http::detail
