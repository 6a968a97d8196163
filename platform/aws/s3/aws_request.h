// One signed AWS request with the client's own retries, and the client that sends it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/aws/http/http_types.h"
#include "platform/aws/s3/aws_failure.h"
#include "platform/aws/s3/aws_request_credentials.h"
#include "platform/aws/s3/aws_request_endpoint.h"
#include "platform/aws/s3/retry_policy.h"
#include "platform/aws/sigv4/sigv4_request.h"

namespace qv::aws {

namespace http {
class HttpClient;
class RequestStop;
}  // namespace http

class SigningKeyCache;

// Bounds every answer read whole that its caller did not bound more tightly.
inline constexpr std::size_t kDefaultBodyLimit = 32 * 1024 * 1024;

struct AwsRequest {
  std::string method = "GET";
  std::string bucket;  // S3: empty for service-level requests
  std::string key;     // S3: raw key bytes
  std::vector<QueryParam> query;
  std::vector<HttpHeader> headers;
  http::RequestBody body;
  // None: SHA-256 of a memory body, UNSIGNED-PAYLOAD for a streamed one (S3 only).
  std::optional<std::string> payload_sha256;
  http::BodySink sink;  // receives a 2xx body; empty: buffered into the response
  // Most bytes of an answer buffered into the response: more fails the call at once.
  std::size_t body_limit = kDefaultBodyLimit;
  // Takes the place of `sink` (see http_response_sink.h). A cut answer is tried again when
  // nothing reached the sink yet, or when the sink can restart.
  std::shared_ptr<http::ResponseSink> response_sink;
  bool send_once = false;  // no retries of the client's own
  // The service may answer 200 with an <Error> document (CompleteMultipartUpload, copies).
  bool error_in_200 = false;
  // Services reached only at a custom endpoint: the path below it ("/client/register").
  std::string path;
};

struct AwsClientConfig {
  // "s3", "sts", or another service, which needs `endpoint.url` (IAM Identity Center).
  std::string service = "s3";
  Endpoint endpoint;
  RetryPolicy retry;
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> stall_timeout;    // no byte moving for this long
  std::optional<std::chrono::milliseconds> attempt_timeout;  // one attempt, start to end
  std::optional<std::chrono::milliseconds> total_timeout;    // every attempt and wait, start to end
  // Off: requests go out unsigned and no credentials are asked for.
  bool sign = true;
  // Reads an error answer into a Service failure; empty: the XML error document of S3 and STS.
  std::function<AwsFailure(http::HttpResponse)> read_error;
};

// Clock, sleep and jitter; defaults are the system clock, an Asio timer and a random unit.
struct AwsClientHooks {
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)> sleep;
  std::function<double()> jitter;
};

// A 2xx answer and what the retries did to get it.
struct AwsResponse : http::HttpResponse {
  RetryFacts retry;
};

class AwsClient {
 public:
  AwsClient(std::shared_ptr<http::HttpClient> http, AwsClientConfig config, CredentialsSource credentials,
            AwsClientHooks hooks = {});

  // The 2xx answer (its body buffered unless the request has a sink), or the failure; both
  // carry the retry facts. Cancelling the awaiting operation ends it with a failure for which
  // is_cancellation holds, also during a back-off wait. Never throws.
  boost::asio::awaitable<std::expected<AwsResponse, AwsFailure>> send(AwsRequest request) const;

  // A presigned URL for the request (its body is ignored), valid for `lifetime`.
  boost::asio::awaitable<std::expected<std::string, AwsFailure>> presign(AwsRequest request,
                                                                         std::chrono::seconds lifetime) const;

  const AwsClientConfig& config() const noexcept { return *config_; }

  // The same client (transport, credentials, learnt clock offset) whose requests `stop` ends,
  // in flight or still to come, as a cancel of the awaiting operation does; none: they run on.
  AwsClient stopped_by(std::shared_ptr<http::RequestStop> stop) const;

 private:
  boost::asio::awaitable<std::expected<AwsResponse, AwsFailure>> send_attempts(AwsRequest request) const;

  std::shared_ptr<http::HttpClient> http_;
  std::shared_ptr<const AwsClientConfig> config_;
  // Server time minus local time in seconds, learnt from a refusal that named a skewed clock.
  std::shared_ptr<std::atomic<std::int64_t>> clock_offset_;
  CredentialsSource credentials_;
  // Daily signing keys of these credentials, shared with the client's stopped_by copies.
  std::shared_ptr<SigningKeyCache> signing_keys_;
  AwsClientHooks hooks_;
  std::shared_ptr<http::RequestStop> stop_;
};

}  // namespace qv::aws
