// Turning transport errors and error answers into AwsFailure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/aws/http/http_types.h"
#include "platform/aws/s3/aws_failure.h"

namespace qv::aws {

// The transport error behind a failure.
class HttpErrorCause final : public FailureCause {
 public:
  explicit HttpErrorCause(http::HttpError error, std::shared_ptr<const FailureCause> next = nullptr)
      : error_(std::move(error)), next_(std::move(next)) {}
  const http::HttpError& error() const { return error_; }
  std::string describe() const override;
  std::shared_ptr<const FailureCause> next() const override { return next_; }

 private:
  http::HttpError error_;
  std::shared_ptr<const FailureCause> next_;
};

// A cause that is only a text (credentials and signing problems without a deeper cause).
class MessageCause final : public FailureCause {
 public:
  explicit MessageCause(std::string text) : text_(std::move(text)) {}
  std::string describe() const override { return text_; }

 private:
  std::string text_;
};

AwsFailure failure_from_http_error(http::HttpError error);

// Service failure from an error answer; the code comes from an XML Error document when there is one.
AwsFailure service_failure(http::HttpResponse response);

// Response failure: the answer arrived but could not be read.
AwsFailure unreadable_response(http::HttpResponse response, std::string message);

// The <Code> of an S3 <Error> or STS <ErrorResponse> body, with its message.
struct ErrorDocument {
  std::string code;
  std::string message;
};
std::optional<ErrorDocument> parse_error_document(std::string_view body);
// True when the body is an XML document whose root element is <Error>.
bool is_error_document(std::string_view body);

// x-amz-bucket-region of the answer, or of the failure's raw answer.
std::optional<std::string> bucket_region(const http::HttpResponse& response);
std::optional<std::string> bucket_region(const AwsFailure& failure);

}  // namespace qv::aws
