// restJson1 requests of the IAM Identity Center services: error answers become Service
// failures with their code, success bodies become JSON values.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <string>

#include "base/json/value.h"
#include "platform/aws/s3/aws_failure.h"
#include "platform/aws/s3/aws_request.h"

namespace qv::aws::sso {

template <class T>
using Result = std::expected<T, AwsFailure>;

// A Service failure keeping the raw answer; its code comes from x-amzn-ErrorType or the body's
// "__type", with any ":…" suffix and "…#" prefix removed.
AwsFailure rest_json_failure(http::HttpResponse response);

// A POST of a JSON body to `path`.
AwsRequest json_post(std::string path, const json::OrderedValue& body);

// Sends the request; a 2xx body must be one JSON object. Its text is wiped once parsed, since
// these answers carry tokens and keys.
boost::asio::awaitable<Result<json::Value>> send_json(const AwsClient& client, AwsRequest request);

// A Response failure for an answer whose members are not of the expected types.
AwsFailure malformed_answer(std::string message);

}  // namespace qv::aws::sso
