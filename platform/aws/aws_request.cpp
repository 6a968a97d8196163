/*
 * Sends signed AWS requests with retries and makes presigned URLs. Both paths first turn the
 * request into an unsigned, signable form whose target depends on the service: STS, S3 or an
 * endpoint URL. Sending then loops: each attempt copies that form, signs it with newly fetched
 * credentials and the current time if signing is on, and sends it. A failed attempt is repeated
 * only while attempts remain, the failure is retryable and no response byte has reached the
 * caller's sink. Presigning runs once and sends no request for the target itself.
 */
#include "platform/aws/aws_request.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/rand.h>

#include <cstring>

#include "platform/aws/aws_request_failure.h"
#include "platform/aws/http_client.h"
#include "platform/aws/sigv4_signer.h"

namespace qv::aws {

namespace {

using Result = std::expected<http::HttpResponse, AwsFailure>;

bool is_sts(const AwsClientConfig& c) { return c.service == "sts"; }
// An empty service name counts as S3, so a configuration that names no service takes the S3 target
// and signing rules.
bool is_s3(const AwsClientConfig& c) { return c.service == "s3" || c.service.empty(); }

// Any other service: its endpoint URL, with the request's path below the base path.
std::expected<SignableRequest, AwsFailure> service_target(const AwsClientConfig& config, const AwsRequest& request) {
  if (!config.endpoint.url) return std::unexpected(construction_failure("no endpoint URL for " + config.service));
  auto base = parse_endpoint_url(*config.endpoint.url, config.endpoint.allow_loopback_http);
  if (!base) return std::unexpected(base.error());
  SignableRequest r;
  r.scheme = base->scheme;
  r.host = base->host;
  r.port = base->port;
  // An empty request path becomes "/", so a base path of "/v1" gives "/v1/".
  r.path = base->base_path + (request.path.empty() ? std::string("/") : request.path);
  return r;
}

std::expected<SignableRequest, AwsFailure> build_signable(const AwsClientConfig& config, const AwsRequest& request) {
  auto target = is_sts(config)  ? sts_target(config.endpoint)
                : is_s3(config) ? s3_target(config.endpoint, request.bucket, request.key)
                                : service_target(config, request);
  if (!target) return target;
  target->method = request.method;
  target->query = request.query;
  target->headers = request.headers;
  // A hash supplied by the caller wins over the body. Otherwise text in memory is hashed here, and
  // a stream is marked as unsigned payload because hashing it would mean reading it before
  // sending. With no body the field keeps its default.
  if (request.payload_sha256) {
    target->payload_sha256 = *request.payload_sha256;
  } else if (auto* s = std::get_if<std::string>(&request.body)) {
    target->payload_sha256 = payload_sha256_hex(*s);
  } else if (std::holds_alternative<http::StreamBody>(request.body)) {
    if (is_sts(config)) return std::unexpected(construction_failure("STS requests need a body in memory"));
    target->payload_sha256 = std::string(kUnsignedPayload);
  }
  return target;
}

SigningParams params_for(const AwsClientConfig& config, std::chrono::sys_seconds time, const Credentials& c) {
  SigningCredentials sc{c.access_key_id, c.secret_access_key, c.session_token};
  if (is_s3(config)) return s3_signing_params(config.endpoint.region, time, sc);
  SigningParams p;
  p.region = config.endpoint.region;
  p.service = config.service;
  p.time = time;
  p.credentials = sc;
  return p;
}

AwsFailure credentials_failure(CredentialsFailure cf) {
  AwsFailure f;
  f.failure_class = FailureClass::Dispatch;
  f.connector_kind = http::ConnectorErrorKind::user;
  f.message = "could not obtain credentials: " + cf.message;
  // The message can be moved here because the line that sets f.message has already copied it.
  f.cause = cf.cause ? std::move(cf.cause) : std::make_shared<MessageCause>(std::move(cf.message));
  return f;
}

AwsFailure signing_failure(const SigningError& e) { return construction_failure("could not sign: " + e.message); }

bool body_is_error_document(const http::HttpResponse& r) {
  return r.body && is_error_document(*r.body);
}

// A body in memory can be sent again as it is. A stream needs a rewind function that is set and
// reports success.
bool rewind_body(http::RequestBody& body) {
  auto* s = std::get_if<http::StreamBody>(&body);
  if (!s) return true;
  return s->rewind && s->rewind();
}

}  // namespace

AwsClient::AwsClient(std::shared_ptr<http::HttpClient> http, AwsClientConfig config, CredentialsSource credentials,
                     AwsClientHooks hooks)
    : http_(std::move(http)),
      config_(std::make_shared<const AwsClientConfig>(std::move(config))),
      credentials_(std::move(credentials)),
      hooks_(std::move(hooks)) {
  // Hooks left empty get the real clock, sleep and jitter, so the methods below call them without
  // checking.
  if (!hooks_.now) hooks_.now = [] { return std::chrono::system_clock::now(); };
  if (!hooks_.sleep) hooks_.sleep = retry_sleep;
  if (!hooks_.jitter) hooks_.jitter = retry_jitter;
}

boost::asio::awaitable<Result> AwsClient::send(AwsRequest request) const {
  auto config = config_;
  auto http = http_;
  auto signable = build_signable(*config, request);
  if (!signable) co_return std::unexpected(signable.error());
  if (config->sign && !credentials_) co_return std::unexpected(credentials_failure({"no credentials source", nullptr}));

  // At least one attempt is made, even when the configured maximum is zero or negative.
  const int max_attempts = request.send_once ? 1 : std::max(1, config->retry.max_attempts);
  // Counts the bytes handed to the caller's sink over all attempts. It is shared because the
  // wrapped sink is copied into each HTTP request while the retry decision below reads the same
  // number.
  auto delivered = std::make_shared<std::uint64_t>(0);
  http::BodySink sink;
  if (request.sink) {
    sink = [inner = request.sink, delivered](std::span<const std::byte> chunk) {
      *delivered += chunk.size();
      return inner(chunk);
    };
  }

  for (int attempt = 1;; ++attempt) {
    // Each attempt signs its own copy, so that headers added by an earlier signature never enter
    // the next one. The copy's headers are also moved out further down.
    SignableRequest signed_req = *signable;
    if (config->sign) {
      // Credentials and time are taken again for each attempt, so a retry after a long wait does
      // not carry an old signature or expired session.
      auto creds_op = credentials_();
      auto creds = co_await std::move(creds_op);
      if (!creds) co_return std::unexpected(credentials_failure(std::move(creds.error())));
      auto time = std::chrono::floor<std::chrono::seconds>(hooks_.now());
      auto params = params_for(*config, time, *creds);
      if (auto s = sign_request(signed_req, params); !s) co_return std::unexpected(signing_failure(s.error()));
    }

    http::HttpRequest hr;
    hr.method = signed_req.method;
    hr.url = request_url(signed_req);
    for (auto& h : signed_req.headers) hr.headers.add(std::move(h.name), std::move(h.value));
    hr.body = request.body;
    // The first attempt sends the stream from where it stands; later ones must go back to its
    // start.
    if (attempt > 1 && !rewind_body(hr.body)) co_return std::unexpected(construction_failure("body cannot be re-sent"));
    hr.sink = sink;
    hr.connect_timeout = config->connect_timeout;
    hr.stall_timeout = config->stall_timeout;
    hr.total_timeout = config->attempt_timeout;

    auto send_op = http->send(std::move(hr));
    auto res = co_await std::move(send_op);
    AwsFailure failure;
    if (!res) {
      failure = failure_from_http_error(std::move(res.error()));
    } else if (res->status < 200 || res->status >= 300) {
      failure = config->read_error ? config->read_error(std::move(*res)) : service_failure(std::move(*res));
    } else if (request.error_in_200 && body_is_error_document(*res)) {
      failure = service_failure(std::move(*res));
    } else {
      co_return std::move(*res);
    }

    // With a maximum of 3, attempts 1 and 2 may be followed by another and attempt 3 may not. Once
    // a byte was delivered, a retry would give the sink the start of the body twice.
    bool retry = attempt < max_attempts && is_retryable(failure) && *delivered == 0;
    if (retry) {
      auto* sb = std::get_if<http::StreamBody>(&request.body);
      // Stopping here returns the real failure; another round would end in "body cannot be
      // re-sent" and hide it.
      if (sb && !sb->rewind) retry = false;
    }
    if (!retry) co_return std::unexpected(std::move(failure));
    auto delay = retry_delay(config->retry, attempt, failure, hooks_.jitter());
    auto sleep_op = hooks_.sleep(delay);
    co_await std::move(sleep_op);
  }
}

boost::asio::awaitable<std::expected<std::string, AwsFailure>> AwsClient::presign(AwsRequest request,
                                                                                 std::chrono::seconds lifetime) const {
  auto config = config_;
  if (!config->sign) co_return std::unexpected(construction_failure("an unsigned client cannot presign"));
  // A presigned URL is made before its payload is known, so body and hash are dropped and
  // build_signable leaves the payload hash at its default.
  request.body = std::monostate{};
  request.payload_sha256.reset();
  auto signable = build_signable(*config, request);
  if (!signable) co_return std::unexpected(signable.error());
  if (!credentials_) co_return std::unexpected(credentials_failure({"no credentials source", nullptr}));
  auto creds_op = credentials_();
  auto creds = co_await std::move(creds_op);
  if (!creds) co_return std::unexpected(credentials_failure(std::move(creds.error())));
  auto time = std::chrono::floor<std::chrono::seconds>(hooks_.now());
  auto params = params_for(*config, time, *creds);
  auto url = presign_request(*signable, params, lifetime);
  if (!url) co_return std::unexpected(signing_failure(url.error()));
  co_return std::move(url->url);
}

}  // namespace qv::aws
