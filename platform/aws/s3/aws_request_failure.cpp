/*
 * Builds AwsFailure values from the ways a request can go wrong and reads details back out of
 * answers. failure_from_http_error covers errors of the transport, service_failure an error
 * answer, whose XML it reads through parse_error_document, and unreadable_response an answer that
 * made no sense to the caller. The raw answer is kept in the failure where there is one, and
 * bucket_region later looks there.
 */
#include "platform/aws/s3/aws_request_failure.h"

#include <pugixml.hpp>

#include "platform/aws/s3/xml_read.h"

namespace qv::aws {

std::string HttpErrorCause::describe() const {
  return std::string(http::to_string(error_.reason)) + ": " + error_.message;
}

AwsFailure failure_from_http_error(http::HttpError error) {
  AwsFailure f;
  switch (error.failure) {
    case http::HttpFailure::construction:
      f.failure_class = FailureClass::Construction;
      break;
    case http::HttpFailure::timeout:
      f.failure_class = FailureClass::Timeout;
      break;
    case http::HttpFailure::dispatch:
      f.failure_class = FailureClass::Dispatch;
      break;
    case http::HttpFailure::response:
      f.failure_class = FailureClass::Response;
      break;
  }
  f.connector_kind = error.connector_kind;
  f.message = error.message;
  if (f.failure_class == FailureClass::Response) f.response = error.partial;
  // This moves the error away, so the fields above must be copied from it first.
  f.cause = std::make_shared<HttpErrorCause>(std::move(error));
  return f;
}

std::optional<ErrorDocument> parse_error_document(std::string_view body) {
  pugi::xml_document doc;
  if (!xml::load(doc, body)) return std::nullopt;
  auto root = doc.document_element();
  pugi::xml_node err;
  // Three shapes are accepted: Error as the root, directly below the root, or inside an Errors
  // element. Looking up a child of a missing pugixml node gives another empty node, so the chain
  // needs no checks and an absent Code or Message reads as "".
  if (std::string_view(root.name()) == "Error")
    err = root;
  else if (!(err = root.child("Error")))
    err = root.child("Errors").child("Error");  // STS forms
  if (!err) return std::nullopt;
  return ErrorDocument{err.child("Code").text().as_string(), err.child("Message").text().as_string()};
}

bool is_error_document(std::string_view body) {
  pugi::xml_document doc;
  if (!xml::load(doc, body)) return false;
  // Stricter than parse_error_document: an Error nested in another root does not count.
  return std::string_view(doc.document_element().name()) == "Error";
}

AwsFailure service_failure(http::HttpResponse response) {
  AwsFailure f;
  f.failure_class = FailureClass::Service;
  if (response.body) {
    if (auto doc = parse_error_document(*response.body)) {
      if (!doc->code.empty()) f.code = doc->code;
      f.message = doc->message;
    }
  }
  // Covers a missing body, unreadable XML and an empty Message alike, so the failure always has
  // some text.
  if (f.message.empty()) f.message = "HTTP status " + std::to_string(response.status);
  f.response = std::move(response);
  return f;
}

AwsFailure unreadable_response(http::HttpResponse response, std::string message) {
  AwsFailure f;
  f.failure_class = FailureClass::Response;
  f.message = std::move(message);
  f.response = std::move(response);
  return f;
}

std::optional<std::string> bucket_region(const http::HttpResponse& response) {
  auto v = response.headers.get("x-amz-bucket-region");
  if (!v || v->empty()) return std::nullopt;
  return std::string(*v);
}

std::optional<std::string> bucket_region(const AwsFailure& failure) {
  if (!failure.response) return std::nullopt;
  return bucket_region(*failure.response);
}

}  // namespace qv::aws
