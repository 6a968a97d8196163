/*
 * Sends STS Query calls as form-encoded POSTs and reads their XML answers. Each operation fills a
 * Form, form_request wraps it, and `call` sends it and returns the result element, from which the
 * operation copies its texts. The XML document belongs to the operation, since the returned node
 * points into it. Secret-bearing strings are wiped once they have been passed on or parsed.
 */
#include "platform/aws/sts/sts_requests.h"

#include <pugixml.hpp>

#include "base/secure/wipe.h"
#include "platform/aws/s3/aws_request_failure.h"
#include "platform/aws/s3/xml_read.h"
#include "platform/aws/sigv4/uri_encode.h"

namespace qv::aws::sts {

// The access key id is left as it is; only the secret key and the session token are wiped.
AssumedCredentials::~AssumedCredentials() {
  secure::wipe(secret_access_key);
  secure::wipe(session_token);
}

AssumeRoleRequest::~AssumeRoleRequest() {
  if (external_id) secure::wipe(*external_id);
  if (token_code) secure::wipe(*token_code);
}

AwsClientConfig sts_config(std::string region, std::optional<std::string> endpoint_url, bool allow_loopback_http) {
  AwsClientConfig c;
  c.service = "sts";
  c.endpoint.region = std::move(region);
  c.endpoint.url = std::move(endpoint_url);
  c.endpoint.allow_loopback_http = allow_loopback_http;
  return c;
}

namespace {

// Collects name=value pairs in the order they are added, with "&" before each pair but the first.
struct Form {
  std::string text;
  void add(std::string_view name, std::string_view value) {
    if (!text.empty()) text += '&';
    text += uri_encode(name, false);
    text += '=';
    // Spaces as '+', as form encoding writes them (some peers re-encode the body that way).
    auto v = uri_encode(value, false);
    // A literal "%" is already encoded as %25 and a "+" as %2B, so each "%20" found stands for a
    // space: "a b+c" becomes "a%20b%2Bc" and then "a+b%2Bc".
    for (auto pos = v.find("%20"); pos != std::string::npos; pos = v.find("%20", pos + 1)) v.replace(pos, 3, "+");
    text += v;
    // The encoded copy may be of an external id or an MFA code.
    secure::wipe(v);
  }
};

AwsRequest form_request(std::string body, bool send_once) {
  AwsRequest r;
  r.method = "POST";
  r.headers.push_back({"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"});
  r.body = std::move(body);
  // Set for a body that must not be repeated by the client's retries.
  r.send_once = send_once;
  return r;
}

// The <{Action}Result> element of a <{Action}Response> document.
boost::asio::awaitable<Result<pugi::xml_node>> call(const AwsClient& client, AwsRequest request,
                                                    pugi::xml_document& doc, std::string action) {
  request.body_limit = kMaxAnswerBytes;
  auto op = client.send(std::move(request));
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  // The body is tested first because an answer may come without one.
  if (!res->body || !xml::load(doc, *res->body))
    co_return std::unexpected(unreadable_response(std::move(*res), "the answer is not a readable XML document"));
  secure::wipe(*res->body);  // pugixml holds its own copy; this one may hold credentials
  auto root = doc.document_element();
  // For "AssumeRole" this looks for AssumeRoleResult under AssumeRoleResponse. A missing root or
  // child gives a null node, which the next test catches.
  auto result = root.child((action + "Result").c_str());
  if (std::string_view(root.name()) != action + "Response" || !result)
    co_return std::unexpected(unreadable_response(std::move(*res), "unexpected STS answer"));
  // The node is only a handle into `doc`, so the caller must keep `doc` alive while reading it.
  co_return result;
}

}  // namespace

boost::asio::awaitable<Result<CallerIdentity>> get_caller_identity(const AwsClient& client) {
  Form f;
  f.add("Action", "GetCallerIdentity");
  f.add("Version", "2011-06-15");
  pugi::xml_document doc;
  // The form holds no single-use value, so retries stay allowed.
  auto op = call(client, form_request(std::move(f.text), false), doc, "GetCallerIdentity");
  auto node = co_await std::move(op);
  if (!node) co_return std::unexpected(std::move(node.error()));
  co_return CallerIdentity{xml::text(*node, "Account"), xml::text(*node, "Arn"), xml::text(*node, "UserId")};
}

boost::asio::awaitable<Result<AssumedCredentials>> assume_role(const AwsClient& client, AssumeRoleRequest request) {
  Form f;
  f.add("Action", "AssumeRole");
  f.add("Version", "2011-06-15");
  f.add("RoleArn", request.role_arn);
  f.add("RoleSessionName", request.role_session_name);
  // Optional fields are left out of the form when unset, not sent empty.
  if (request.duration_seconds) f.add("DurationSeconds", std::to_string(*request.duration_seconds));
  if (request.external_id) f.add("ExternalId", *request.external_id);
  if (request.serial_number) f.add("SerialNumber", *request.serial_number);
  if (request.token_code) f.add("TokenCode", *request.token_code);
  pugi::xml_document doc;
  // Only an MFA code is single-use; other AssumeRole calls take the client's retries.
  auto op = call(client, form_request(std::move(f.text), request.token_code.has_value()), doc, "AssumeRole");
  // A moved-from string may still hold characters, so it is wiped too. The request already owns
  // the body, so this does not touch what is sent.
  secure::wipe(f.text);
  auto node = co_await std::move(op);
  if (!node) co_return std::unexpected(std::move(node.error()));
  // These texts are copied into `out` while `doc` is alive, so the result does not depend on the
  // document.
  auto c = node->child("Credentials");
  AssumedCredentials out;
  out.access_key_id = xml::text(c, "AccessKeyId");
  out.secret_access_key = xml::text(c, "SecretAccessKey");
  out.session_token = xml::text(c, "SessionToken");
  out.expiration = xml::text(c, "Expiration");
  out.assumed_role_arn = xml::text(node->child("AssumedRoleUser"), "Arn");
  out.assumed_role_id = xml::text(node->child("AssumedRoleUser"), "AssumedRoleId");
  // An answer without Credentials is the caller's to judge: every key text stays empty.
  co_return out;
}

}  // namespace qv::aws::sts
