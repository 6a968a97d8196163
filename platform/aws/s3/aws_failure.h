// How a failed AWS request is reported: one of five classes, with the raw response where one
// arrived, the service's error code, and a chain of causes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/aws/http/http_types.h"

namespace qv::aws {

enum class FailureClass {
  Construction,  // the request could not be built
  Timeout,       // the client's own time-out ran out
  Dispatch,      // not sent, or no response arrived
  Response,      // a response arrived that could not be read
  Service,       // the service answered with an error
};

// Something that led to a failure; callers may look for their own kinds of cause by type.
class FailureCause {
 public:
  virtual ~FailureCause() = default;
  virtual std::string describe() const = 0;
  // The cause beneath this one, if any.
  virtual std::shared_ptr<const FailureCause> next() const { return nullptr; }
};

// What the client's own retries did with one request.
struct RetryFacts {
  int attempts = 0;  // requests sent, the first included
  // An earlier attempt went out whole and its answer was lost (or was a 5xx that is not a
  // throttling refusal), so the service may already have applied it: a later refusal of a
  // conditional write can then be our own landed write.
  bool earlier_attempt_may_have_applied = false;
};

struct AwsFailure {
  FailureClass failure_class = FailureClass::Dispatch;
  http::ConnectorErrorKind connector_kind = http::ConnectorErrorKind::other;  // for Dispatch
  std::optional<http::HttpResponse> response;                                 // for Response and Service
  std::optional<std::string> code;                                            // for Service: the AWS error code
  std::string message;
  std::shared_ptr<const FailureCause> cause;
  RetryFacts retry;  // filled in by AwsClient::send
};

}  // namespace qv::aws
