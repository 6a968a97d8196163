/*
 * Exchanges a web identity token for role credentials with an unsigned form POST and its own retry
 * loop. The form is built once and shared by the attempts, each of which streams it from the start
 * through a fresh request. A 2xx answer goes to read_answer, whose verdict is final; transport
 * errors and other statuses become failures that may be retried after a delay. The token's form
 * text is wiped when the last holder of the shared form lets go.
 */
#include "platform/aws/sts/sts_web_identity.h"

#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstring>
#include <pugixml.hpp>

#include "base/secure/wipe.h"
#include "platform/aws/http/http_client.h"
#include "platform/aws/s3/aws_request_failure.h"
#include "platform/aws/s3/xml_read.h"
#include "platform/aws/sigv4/uri_encode.h"

namespace qv::aws::sts {

AssumeRoleWithWebIdentityRequest::~AssumeRoleWithWebIdentityRequest() { secure::wipe(web_identity_token); }

namespace {

// Appends one encoded pair. Spaces stay as %20 here, unlike the "+" that the form in
// sts_requests.cpp writes. The encoded value is wiped because it may be the token.
void add_field(std::string& form, std::string_view name, std::string_view value) {
  if (!form.empty()) form += '&';
  form += uri_encode(name, false);
  form += '=';
  auto v = uri_encode(value, false);
  form += v;
  secure::wipe(v);
}

// Adds one STS error code to the general rule: IDPCommunicationError, which reports that STS could
// not reach the identity provider.
bool retryable(const AwsFailure& f) {
  return is_retryable(f) || (f.failure_class == FailureClass::Service && f.code == "IDPCommunicationError");
}

Result<AssumedCredentials> read_answer(http::HttpResponse response) {
  pugi::xml_document doc;
  if (!response.body || !xml::load(doc, *response.body))
    return std::unexpected(unreadable_response(std::move(response), "the answer is not a readable XML document"));
  // Wiped before the root check, so that a failure built from this response does not carry the
  // keys. `doc` has its own copy of the text.
  secure::wipe(*response.body);
  auto root = doc.document_element();
  auto result = root.child("AssumeRoleWithWebIdentityResult");
  if (std::string_view(root.name()) != "AssumeRoleWithWebIdentityResponse" || !result)
    return std::unexpected(unreadable_response(std::move(response), "unexpected STS answer"));
  auto c = result.child("Credentials");
  AssumedCredentials out;
  out.access_key_id = xml::text(c, "AccessKeyId");
  out.secret_access_key = xml::text(c, "SecretAccessKey");
  out.session_token = xml::text(c, "SessionToken");
  out.expiration = xml::text(c, "Expiration");
  out.assumed_role_arn = xml::text(result.child("AssumedRoleUser"), "Arn");
  out.assumed_role_id = xml::text(result.child("AssumedRoleUser"), "AssumedRoleId");
  // All three key texts are required, whereas assume_role leaves that check to its caller. A
  // missing expiration or role name is let through.
  if (out.access_key_id.empty() || out.secret_access_key.empty() || out.session_token.empty()) {
    AwsFailure fail;
    fail.failure_class = FailureClass::Response;
    fail.message = "AssumeRoleWithWebIdentity answer without credentials";
    return std::unexpected(std::move(fail));
  }
  return out;
}

}  // namespace

boost::asio::awaitable<Result<AssumedCredentials>> assume_role_with_web_identity(
    std::shared_ptr<http::HttpClient> http, AwsClientConfig config, AssumeRoleWithWebIdentityRequest request,
    AwsClientHooks hooks) {
  // Empty hooks get the default sleep and jitter here, since the loop below calls both without
  // checking.
  if (!hooks.sleep) hooks.sleep = retry_sleep;
  if (!hooks.jitter) hooks.jitter = retry_jitter;
  if (!http) co_return std::unexpected(construction_failure("no HTTP client"));
  auto target = sts_target(config.endpoint);
  if (!target) co_return std::unexpected(std::move(target.error()));
  const std::string url = request_url(*target);

  std::string form;
  add_field(form, "Action", "AssumeRoleWithWebIdentity");
  add_field(form, "Version", "2011-06-15");
  add_field(form, "RoleArn", request.role_arn);
  add_field(form, "RoleSessionName", request.role_session_name);
  add_field(form, "WebIdentityToken", request.web_identity_token);
  if (request.duration_seconds) add_field(form, "DurationSeconds", std::to_string(*request.duration_seconds));

  // Streamed from one wiped copy, so that no request object keeps the token.
  struct Form {
    std::string text;
    ~Form() { secure::wipe(text); }
  };
  // The read callback holds a share of the form, so the text outlives this coroutine's frame if a
  // request still needs it.
  auto shared_form = std::make_shared<Form>();
  shared_form->text = std::move(form);
  // Clears whatever characters the move left behind in the local string.
  secure::wipe(form);
  // At least one attempt is made, even when the configured number is 0 or negative.
  const int max_attempts = std::max(1, config.retry.max_attempts);
  for (int attempt = 1;; ++attempt) {
    http::HttpRequest hr;
    hr.method = "POST";
    hr.url = url;
    hr.headers.add("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    // Each attempt has its own position, starting at 0. The read and rewind callbacks share it, so
    // a rewind makes the next read start over.
    auto pos = std::make_shared<std::size_t>(0);
    http::StreamBody body;
    body.length = shared_form->text.size();
    body.read = [shared_form, pos](std::span<std::byte> dest) -> std::expected<std::size_t, std::error_code> {
      // Copies no more than the buffer or the remaining text holds. A 10-byte form read through a
      // 4-byte buffer gives 4, 4, 2 and then 0 at the end.
      const std::size_t n = std::min(dest.size(), shared_form->text.size() - *pos);
      std::memcpy(dest.data(), shared_form->text.data() + *pos, n);
      *pos += n;
      return n;
    };
    body.rewind = [pos] {
      *pos = 0;
      return true;
    };
    hr.body = std::move(body);
    hr.connect_timeout = config.connect_timeout;
    hr.stall_timeout = config.stall_timeout;
    hr.total_timeout = config.attempt_timeout;
    hr.body_limit = kMaxAnswerBytes;
    auto send_op = http->send(std::move(hr));
    auto res = co_await std::move(send_op);
    AwsFailure failure;
    if (!res) {
      failure = failure_from_http_error(std::move(res.error()));
    } else if (res->status < 200 || res->status >= 300) {
      failure = service_failure(std::move(*res));
    } else {
      // Ends the loop even if the answer turns out to be unreadable: a 2xx is not retried.
      co_return read_answer(std::move(*res));
    }
    // With three attempts there are at most two sleeps; the third failure is returned at once, as
    // is one that is not retryable.
    if (attempt >= max_attempts || !retryable(failure)) co_return std::unexpected(std::move(failure));
    auto delay = retry_delay(config.retry, attempt, failure, hooks.jitter());
    auto sleep_op = hooks.sleep(delay);
    co_await std::move(sleep_op);
  }
}

}  // namespace qv::aws::sts
