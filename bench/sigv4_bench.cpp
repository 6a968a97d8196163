// Signing throughput of the SigV4 signer, with and without the daily-key cache.
#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/aws/sigv4/sigv4_signer.h"
#include "platform/aws/sigv4/sigv4_signing_key.h"

namespace {

// Measures how many S3 requests are signed per second, once deriving the signing key each time and
// once with a key cache. Both benchmarks run the same loop over this request, whose path holds
// characters that URI encoding must treat differently and whose payload is marked unsigned, so no
// body is hashed.
qv::aws::SignableRequest sample_request() {
  qv::aws::SignableRequest req;
  req.method = "PUT";
  req.scheme = "https";
  req.host = "examplebucket.s3.us-east-1.amazonaws.com";
  req.path = "/photos/2026/a file with spaces+plus~tilde.jpg";
  req.query = {{"partNumber", "7"}, {"uploadId", "VXBsb2FkIElEIGZvciBlbHZpbmcncyBteS1tb3ZpZS5tMnRzIHVwbG9hZA"}};
  req.headers = {{"content-length", "8388608"}, {"x-amz-checksum-crc32c", "yZRlqg=="}};
  req.payload_sha256 = std::string(qv::aws::kUnsignedPayload);
  return req;
}

void sign(benchmark::State& state, bool cached) {
  // A fixed time keeps every signature on the same day, so one cached key can serve all
  // iterations.
  const auto time = std::chrono::sys_seconds(std::chrono::seconds(1767225600));
  qv::aws::SigningKeyCache cache;
  qv::aws::SigningCredentials creds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", ""};
  auto params = qv::aws::s3_signing_params("us-east-1", time, creds);
  if (cached) params.key_cache = &cache;
  for (auto _ : state) {
    // Building the request is timed too, equally in both benchmarks.
    auto req = sample_request();
    auto signed_req = qv::aws::sign_request(req, params);
    benchmark::DoNotOptimize(signed_req);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SignS3Request(benchmark::State& state) { sign(state, false); }
void BM_SignS3RequestCachedKey(benchmark::State& state) { sign(state, true); }

}  // namespace

BENCHMARK(BM_SignS3Request);
BENCHMARK(BM_SignS3RequestCachedKey);
