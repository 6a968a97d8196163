/*
 * Turns the failure enums of the HTTP transport into short texts for messages and logs. Each
 * overload is a plain switch over one enum and returns a view of a string literal, so the result
 * stays valid for the whole program and nothing is allocated. The functions share no state and can
 * be called from any thread.
 */
#include "platform/aws/http/http_types.h"

namespace qv::aws::http {

std::string_view to_string(HttpFailure f) noexcept {
  switch (f) {
    case HttpFailure::construction:
      return "construction failure";
    case HttpFailure::timeout:
      return "timeout";
    case HttpFailure::dispatch:
      return "dispatch failure";
    case HttpFailure::response:
      return "response error";
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer. The
  // switch has no `default`, so compilers can warn when a new enumerator lacks a case.
  return "unknown";
}

// The time-out text here is "time-out", while the `HttpFailure` overload says "timeout"; code that
// compares or searches these texts must tell them apart.
std::string_view to_string(ConnectorErrorKind k) noexcept {
  switch (k) {
    case ConnectorErrorKind::user:
      return "user";
    case ConnectorErrorKind::timeout:
      return "time-out";
    case ConnectorErrorKind::io:
      return "I/O";
    case ConnectorErrorKind::other:
      return "other";
  }
  return "unknown";
}

// Some texts say more than the enumerator's name: `body_source_failed` reads "request body source
// failed" and `trust_unreadable` reads "trusted certificates unreadable".
std::string_view to_string(HttpErrorReason r) noexcept {
  switch (r) {
    case HttpErrorReason::invalid_url:
      return "invalid URL";
    case HttpErrorReason::refused_scheme:
      return "refused scheme";
    case HttpErrorReason::invalid_header:
      return "invalid header";
    case HttpErrorReason::invalid_request:
      return "invalid request";
    case HttpErrorReason::connect_timeout:
      return "connect timeout";
    case HttpErrorReason::stall_timeout:
      return "stall timeout";
    case HttpErrorReason::total_timeout:
      return "total timeout";
    case HttpErrorReason::cancelled:
      return "cancelled";
    case HttpErrorReason::client_closed:
      return "client closed";
    case HttpErrorReason::body_source_failed:
      return "request body source failed";
    case HttpErrorReason::body_sink_aborted:
      return "response body sink aborted";
    case HttpErrorReason::response_refused:
      return "response refused";
    case HttpErrorReason::body_too_large:
      return "body too large";
    case HttpErrorReason::connect_failed:
      return "connect failed";
    case HttpErrorReason::send_failed:
      return "send failed";
    case HttpErrorReason::tls_failed:
      return "TLS failed";
    case HttpErrorReason::certificate_untrusted:
      return "certificate not trusted";
    case HttpErrorReason::trust_unreadable:
      return "trusted certificates unreadable";
    case HttpErrorReason::no_response:
      return "no response";
    case HttpErrorReason::body_incomplete:
      return "body incomplete";
    case HttpErrorReason::malformed_response:
      return "malformed response";
    case HttpErrorReason::other:
      return "other";
  }
  return "unknown";
}

}  // namespace qv::aws::http
