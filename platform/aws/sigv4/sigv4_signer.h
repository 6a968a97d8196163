// Signature Version 4: the Authorization header and presigned URLs.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/aws/sigv4/sigv4_error.h"
#include "platform/aws/sigv4/sigv4_request.h"

namespace qv::aws {

class SigningKeyCache;

// Borrowed for one call; the owner keeps and wipes the secret.
struct SigningCredentials {
  std::string_view access_key_id;
  std::string_view secret_access_key;
  std::string_view session_token;  // empty: long-term credentials
};

enum class PathEncoding {
  kSingle,            // S3: the path as sent, no normalisation
  kNormalizedDouble,  // other services: dot segments and "//" removed, encoded again
};

struct SigningParams {
  std::string_view region;
  std::string_view service;
  std::chrono::sys_seconds time;
  SigningCredentials credentials;
  PathEncoding path_encoding = PathEncoding::kNormalizedDouble;
  // S3: the payload hash travels as x-amz-content-sha256, and presigned URLs
  // sign UNSIGNED-PAYLOAD.
  bool s3_payload_hash = false;
  // When set, only these request headers are signed (besides host and the
  // x-amz-* headers the signer adds); each must be in the request.
  std::optional<std::vector<std::string>> signed_headers;
  SigningKeyCache* key_cache = nullptr;  // optional, for reuse of the daily key
};

// Parameters with S3's rules for service "s3".
SigningParams s3_signing_params(std::string_view region, std::chrono::sys_seconds time, SigningCredentials credentials);

struct SigningResult {
  std::string canonical_request;
  std::string string_to_sign;
  std::string signed_headers;
  std::string signature;
};

// Adds x-amz-date, x-amz-content-sha256 (S3), x-amz-security-token (temporary
// credentials) and Authorization to the request, replacing earlier ones so a
// retried request can be signed again.
std::expected<SigningResult, SigningError> sign_request(SignableRequest& req, const SigningParams& params);

struct PresignedUrl {
  std::string url;
  SigningResult details;
};

// A URL valid for `expires` (1 s to 7 days) from params.time.
std::expected<PresignedUrl, SigningError> presign_request(const SignableRequest& req, const SigningParams& params,
                                                          std::chrono::seconds expires);

}  // namespace qv::aws
