/*
 * Signs AWS requests, sends them over the HTTP client and retries those that fail for a passing
 * reason. send races the whole operation against an optional total time-out, while send_attempts
 * does the work: it builds the target once, then for each attempt fetches credentials, signs,
 * sends and sorts the answer into success or failure. A failure ends the call, corrects the clock
 * offset or leads to a back-off wait. The offset and the signing key cache are shared by copies of
 * a client, so what one learns serves the others. presign follows the same build and signing steps
 * but sends no request.
 */
#include "platform/aws/s3/aws_request.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <openssl/rand.h>

#include <cstring>

#include "platform/aws/http/http_client.h"
#include "platform/aws/http/http_request_stop.h"
#include "platform/aws/http/http_response_sink.h"
#include "platform/aws/s3/aws_request_failure.h"
#include "platform/aws/s3/aws_request_refusal.h"
#include "platform/aws/s3/retry_clock_skew.h"
#include "platform/aws/sigv4/sigv4_signer.h"
#include "platform/aws/sigv4/sigv4_signing_key.h"

namespace qv::aws {

namespace {

namespace asio = boost::asio;
using Result = std::expected<AwsResponse, AwsFailure>;

bool is_sts(const AwsClientConfig& c) { return c.service == "sts"; }
// An empty service name is treated as S3, for the target as well as for signing.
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
  // The two parts are joined as they are, so a request path needs its own leading slash: base
  // "/v1" and "/client/register" give "/v1/client/register".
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
  // A hash given by the caller wins over one worked out from the body. A request with neither a
  // hash nor a body keeps the default that SignableRequest starts with.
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

SigningParams params_for(const AwsClientConfig& config, std::chrono::sys_seconds time, const Credentials& c,
                         SigningKeyCache& keys) {
  SigningCredentials sc{c.access_key_id, c.secret_access_key, c.session_token};
  SigningParams p;
  if (is_s3(config)) {
    p = s3_signing_params(config.endpoint.region, time, sc);
  } else {
    p.region = config.endpoint.region;
    p.service = config.service;
    p.time = time;
    p.credentials = sc;
  }
  // Only a pointer is stored, so the cache must outlive the returned parameters.
  p.key_cache = &keys;
  return p;
}

AwsFailure credentials_failure(CredentialsFailure cf) {
  AwsFailure f;
  f.failure_class = FailureClass::Dispatch;
  // Dispatch with kind user is a pairing that is_retryable turns down.
  f.connector_kind = http::ConnectorErrorKind::user;
  f.message = "could not obtain credentials: " + cf.message;
  // This may move the message out of cf, so the text above has to be built first. Without a cause
  // from the source, the message itself becomes the cause.
  f.cause = cf.cause ? std::move(cf.cause) : std::make_shared<MessageCause>(std::move(cf.message));
  return f;
}

AwsFailure signing_failure(const SigningError& e) { return construction_failure("could not sign: " + e.message); }

bool body_is_error_document(const http::HttpResponse& r) { return r.body && is_error_document(*r.body); }

bool cancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

// The caller's sink, counting what each attempt handed it.
class AttemptSink final : public http::ResponseSink {
 public:
  explicit AttemptSink(std::shared_ptr<http::ResponseSink> inner) : inner_(std::move(inner)) {}
  std::expected<void, std::string> begin(const http::HttpResponse& head) override { return inner_->begin(head); }
  Take write(std::span<const std::byte> chunk, std::function<void()> resume) override {
    auto taken = inner_->write(chunk, std::move(resume));
    // A chunk the inner sink did not take is not counted, so it does not stand in the way of a
    // retry.
    if (taken == Take::taken) delivered_.fetch_add(chunk.size());
    return taken;
  }
  void finish(std::function<void(std::optional<std::string>)> done) override { inner_->finish(std::move(done)); }
  std::optional<std::uint64_t> size_limit() const override { return inner_->size_limit(); }
  bool restart() override {
    // The count goes back to zero only when the inner sink really started over; otherwise the
    // bytes already delivered still rule out a resend.
    if (!inner_->restart()) return false;
    delivered_.store(0);
    return true;
  }
  std::uint64_t delivered() const { return delivered_.load(); }

 private:
  std::shared_ptr<http::ResponseSink> inner_;
  std::atomic<std::uint64_t> delivered_{0};
};

// Bodies that are not streams need no rewinding and give true. A stream gives false when it has no
// rewind function or when that function fails.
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
      clock_offset_(std::make_shared<std::atomic<std::int64_t>>(0)),
      credentials_(std::move(credentials)),
      signing_keys_(std::make_shared<SigningKeyCache>()),
      hooks_(std::move(hooks)) {
  // Empty hooks are filled in here, so the sending code calls all three without checking them.
  if (!hooks_.now) hooks_.now = [] { return std::chrono::system_clock::now(); };
  if (!hooks_.sleep) hooks_.sleep = retry_sleep;
  if (!hooks_.jitter) hooks_.jitter = retry_jitter;
}

AwsClient AwsClient::stopped_by(std::shared_ptr<http::RequestStop> stop) const {
  AwsClient copy = *this;
  // The new stop replaces one set earlier rather than adding to it, and the client this was called
  // on keeps its own.
  copy.stop_ = std::move(stop);
  return copy;
}

boost::asio::awaitable<Result> AwsClient::send(AwsRequest request) const {
  // Asio would throw at our next wait once the operation is cancelled; a cancellation must come
  // back as a failure instead. The caller's own setting is restored on the way out.
  const bool throws = co_await asio::this_coro::throw_if_cancelled();
  co_await asio::this_coro::throw_if_cancelled(false);
  // An awaitable does not start until it is awaited, so no work is done before the timer below is
  // set up.
  auto op = send_attempts(std::move(request));
  Result result;
  if (config_->total_timeout) {
    // The losing side is cancelled and awaited, so a timed-out request leaves nothing running.
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, *config_->total_timeout);
    auto raced = co_await (std::move(op) || timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (raced.index() == 0) {
      result = std::move(std::get<0>(raced));
    } else if (std::get<0>(std::get<1>(raced))) {
      result = std::unexpected(cancelled_failure());
    } else {
      AwsFailure f;
      f.failure_class = FailureClass::Timeout;
      f.message =
          "the request took longer than " + std::to_string(config_->total_timeout->count()) + " ms, retries included";
      result = std::unexpected(std::move(f));
    }
  } else {
    result = co_await std::move(op);
  }
  co_await asio::this_coro::throw_if_cancelled(throws);
  co_return result;
}

boost::asio::awaitable<Result> AwsClient::send_attempts(AwsRequest request) const {
  auto config = config_;
  auto http = http_;
  auto offset = clock_offset_;
  auto signable = build_signable(*config, request);
  if (!signable) co_return std::unexpected(signable.error());
  if (config->sign && !credentials_) co_return std::unexpected(credentials_failure({"no credentials source", nullptr}));

  // A policy of zero or fewer attempts still sends once.
  const int max_attempts = request.send_once ? 1 : std::max(1, config->retry.max_attempts);
  std::shared_ptr<AttemptSink> sink;
  if (request.response_sink || request.sink) {
    sink = std::make_shared<AttemptSink>(request.response_sink ? request.response_sink
                                                               : http::function_sink(request.sink));
  }
  RetryFacts facts;
  bool skew_corrected = false;
  // Holds facts by reference, so each failure carries the counts as they stand when it is
  // returned.
  auto fail = [&facts](AwsFailure f) {
    f.retry = facts;
    return std::unexpected(std::move(f));
  };

  for (int attempt = 1;; ++attempt) {
    // Each attempt signs a fresh copy, because the time, the offset and the credentials may have
    // changed since the last one and an old signature must not pile up on the new.
    SignableRequest signed_req = *signable;
    if (config->sign) {
      auto creds_op = credentials_();
      auto creds = co_await std::move(creds_op);
      if (!creds) co_return fail(credentials_failure(std::move(creds.error())));
      // The learnt offset shifts the local clock to server time: with a server 600 s ahead, the
      // offset is 600 and the signature carries the server's time.
      auto time = std::chrono::floor<std::chrono::seconds>(hooks_.now()) + std::chrono::seconds(offset->load());
      auto params = params_for(*config, time, *creds, *signing_keys_);
      if (auto s = sign_request(signed_req, params); !s) co_return fail(signing_failure(s.error()));
    }
    // Throwing on cancellation is switched off in send, so a cancel during the credentials wait
    // shows up only through this check.
    if (cancelled(co_await asio::this_coro::cancellation_state) || (stop_ && stop_->stopped()))
      co_return fail(cancelled_failure());

    http::HttpRequest hr;
    hr.method = signed_req.method;
    hr.url = request_url(signed_req);
    for (auto& h : signed_req.headers) hr.headers.add(std::move(h.name), std::move(h.value));
    // Copied, not moved, since a later attempt needs the body again.
    hr.body = request.body;
    // Goes by requests sent, not by the loop's attempt number, which is still 1 on the resend
    // after a clock correction.
    if (facts.attempts > 0 && !rewind_body(hr.body)) co_return fail(construction_failure("body cannot be re-sent"));
    hr.response_sink = sink;
    hr.body_limit = request.body_limit;
    hr.connect_timeout = config->connect_timeout;
    hr.stall_timeout = config->stall_timeout;
    // The transport's total covers this one attempt; the client's own total_timeout is the race in
    // send.
    hr.total_timeout = config->attempt_timeout;
    hr.stop = stop_;

    auto send_op = http->send(std::move(hr));
    auto res = co_await std::move(send_op);
    const int sends = res ? res->sends : res.error().sends;
    // The transport may report several sends for one call. A report of zero still counts as one,
    // and more than one means an earlier send may have reached the service.
    facts.attempts += std::max(1, sends);
    if (sends > 1) facts.earlier_attempt_may_have_applied = true;
    AwsFailure failure;
    if (!res) {
      failure = failure_from_http_error(std::move(res.error()));
    } else if (res->status < 200 || res->status >= 300) {
      // A read_error function in the configuration takes the place of the default reader for
      // answers outside 2xx, but not for error documents inside a 2xx answer.
      failure = config->read_error ? config->read_error(std::move(*res)) : service_failure(std::move(*res));
    } else if (request.error_in_200 && body_is_error_document(*res)) {
      failure = service_failure(std::move(*res));
    } else {
      AwsResponse out;
      // Fills only the HttpResponse part of the result; the retry facts are added next and include
      // this attempt.
      static_cast<http::HttpResponse&>(out) = std::move(*res);
      out.retry = facts;
      co_return out;
    }
    note_endpoint_refusal(failure, *config, signed_req.host);
    // Returned before the clock and retry checks, so a cancelled request is never sent again.
    if (is_cancellation(failure)) co_return fail(std::move(failure));

    // The body can be sent again, and the sink either got nothing or can start over.
    auto can_resend = [&] {
      // Tested before the sink, because restart may discard what the sink holds and must not run
      // for a body that cannot be sent again.
      if (auto* sb = std::get_if<http::StreamBody>(&request.body); sb && !sb->rewind) return false;
      return !sink || sink->delivered() == 0 || sink->restart();
    };
    // A clock that is off is corrected once, at once, outside the retry budget.
    if (!skew_corrected) {
      // The time passed in already includes the present offset, so the skew found is what is still
      // missing and is added to it, not put in its place.
      if (auto skew = clock_skew_of(failure, hooks_.now() + std::chrono::seconds(offset->load()))) {
        if (!can_resend()) co_return fail(std::move(failure));
        offset->fetch_add(skew->count());
        skew_corrected = true;
        // Undoes the loop's increment, so the resend keeps its attempt number and happens even
        // when max_attempts is 1. skew_corrected limits this to once per call.
        --attempt;
        continue;
      }
    }
    const bool applied = may_have_been_applied(failure);
    // can_resend comes last because it may restart the sink, which should happen only when another
    // attempt will follow. With max_attempts 4, a failure of attempt 4 is returned without a wait.
    if (attempt >= max_attempts || !is_retryable(failure) || !can_resend()) co_return fail(std::move(failure));
    // Recorded only once a retry is certain, so the flag speaks of attempts before the one whose
    // result is returned. It is never cleared again.
    facts.earlier_attempt_may_have_applied = facts.earlier_attempt_may_have_applied || applied;
    auto delay = retry_delay(config->retry, attempt, failure, hooks_.jitter());
    auto sleep_op = hooks_.sleep(delay);
    co_await std::move(sleep_op);
    // A cancelled sleep can return early without an error; checking here ends the call before
    // credentials are asked for again.
    if (cancelled(co_await asio::this_coro::cancellation_state) || (stop_ && stop_->stopped()))
      co_return fail(cancelled_failure());
  }
}

boost::asio::awaitable<std::expected<std::string, AwsFailure>> AwsClient::presign(AwsRequest request,
                                                                                  std::chrono::seconds lifetime) const {
  auto config = config_;
  if (!config->sign) co_return std::unexpected(construction_failure("an unsigned client cannot presign"));
  // With body and hash both cleared, build_signable neither hashes nor marks a payload, and a
  // streamed body cannot make it fail.
  request.body = std::monostate{};
  request.payload_sha256.reset();
  auto signable = build_signable(*config, request);
  if (!signable) co_return std::unexpected(signable.error());
  if (!credentials_) co_return std::unexpected(credentials_failure({"no credentials source", nullptr}));
  auto creds_op = credentials_();
  auto creds = co_await std::move(creds_op);
  if (!creds) co_return std::unexpected(credentials_failure(std::move(creds.error())));
  // Uses the offset learnt by earlier sends, so the URL's start time follows the server's clock;
  // presigning itself cannot learn a new offset.
  auto time = std::chrono::floor<std::chrono::seconds>(hooks_.now()) + std::chrono::seconds(clock_offset_->load());
  auto params = params_for(*config, time, *creds, *signing_keys_);
  auto url = presign_request(*signable, params, lifetime);
  if (!url) co_return std::unexpected(signing_failure(url.error()));
  co_return std::move(url->url);
}

}  // namespace qv::aws
