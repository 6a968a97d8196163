/*
 * Builds JSON POST requests and turns answers into either a parsed JSON object or an AwsFailure.
 * send_json moves the body text out of the response, parses it and wipes it, so the response it
 * may hand to a failure no longer holds that text. rest_json_failure reads code and message from
 * an error answer and then stores the answer itself in the failure.
 */
#include "platform/aws/sso/sso_rest_json.h"

#include "base/json/strict_reader.h"
#include "base/json/writer.h"
#include "base/secure/wipe.h"
#include "platform/aws/s3/aws_request_failure.h"
#include "platform/aws/sso/sso_error_code.h"

namespace qv::aws::sso {

namespace {

// 16 MiB (16 × 1,048,576 bytes), used as both the transport limit and the parser limit.
constexpr std::size_t kMaxAnswerBytes = 16 << 20;

std::string error_message(std::string_view body) {
  auto parsed = json::parse_strict(body, {.max_bytes = 1 << 20, .duplicates = json::DuplicateMembers::KeepLast});
  if (!parsed || !parsed->is_object()) return {};
  // The first of these members that holds a string wins: {"message":5,"Message":"x"} gives "x".
  for (const char* member : {"message", "Message", "error_description"}) {
    auto it = parsed->find(member);
    if (it != parsed->end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

}  // namespace

AwsFailure rest_json_failure(http::HttpResponse response) {
  AwsFailure f;
  f.failure_class = FailureClass::Service;
  std::string_view body = response.body ? std::string_view(*response.body) : std::string_view{};
  f.code = rest_json_error_code(response.headers.get("x-amzn-ErrorType"), body);
  // An empty code counts as no code, so a set code has text.
  if (f.code && f.code->empty()) f.code.reset();
  f.message = error_message(body);
  if (f.message.empty()) f.message = "HTTP status " + std::to_string(response.status);
  // Moved last, because `body` is a view into this response.
  f.response = std::move(response);
  return f;
}

AwsRequest json_post(std::string path, const json::OrderedValue& body) {
  AwsRequest r;
  r.method = "POST";
  r.path = std::move(path);
  r.headers.push_back({"Content-Type", "application/json"});
  r.body = json::dump(body);
  return r;
}

AwsFailure malformed_answer(std::string message) {
  AwsFailure f;
  f.failure_class = FailureClass::Response;
  f.message = std::move(message);
  return f;
}

boost::asio::awaitable<Result<json::Value>> send_json(const AwsClient& client, AwsRequest request) {
  request.body_limit = kMaxAnswerBytes;
  auto op = client.send(std::move(request));
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  std::string body = res->body ? std::move(*res->body) : std::string();
  // Moving the text out leaves the optional engaged, so it is cleared explicitly.
  res->body.reset();
  // An empty answer reads as an object without members.
  auto parsed =
      body.empty()
          ? std::expected<json::Value, json::ReadError>(json::Value::object())
          : json::parse_strict(body, {.max_bytes = kMaxAnswerBytes, .duplicates = json::DuplicateMembers::KeepLast});
  secure::wipe(body);
  if (!parsed || !parsed->is_object()) {
    // The body is dropped: an answer of these services may hold secrets.
    co_return std::unexpected(unreadable_response(std::move(*res), "the answer is not a JSON object"));
  }
  co_return std::move(*parsed);
}

}  // namespace qv::aws::sso
