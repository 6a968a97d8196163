// Types shared by the S3 operations' requests and answers.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/aws/http/http_types.h"
#include "platform/aws/s3/aws_failure.h"
#include "platform/aws/sigv4/sigv4_request.h"

namespace qv::aws::s3 {

template <class T>
using Result = std::expected<T, AwsFailure>;

// What every answer carries besides its own fields.
struct ResponseMeta {
  std::uint16_t status = 0;
  std::optional<std::string> bucket_region;  // x-amz-bucket-region
  std::optional<std::string> request_id;     // x-amz-request-id
};

// Base64 checksum values as S3 sends them, and the checksum type.
struct Checksums {
  std::optional<std::string> crc32;
  std::optional<std::string> crc32c;
  std::optional<std::string> crc64nvme;
  std::optional<std::string> sha1;
  std::optional<std::string> sha256;
  std::optional<std::string> type;  // "COMPOSITE" or "FULL_OBJECT"
  bool empty() const { return !crc32 && !crc32c && !crc64nvme && !sha1 && !sha256; }
};

// User metadata: the name after "x-amz-meta-", lower-case.
using Metadata = std::map<std::string, std::string>;

// The content headers an object keeps besides its type, as the texts the service sent.
struct ContentHeaders {
  std::optional<std::string> content_encoding;
  std::optional<std::string> content_disposition;
  std::optional<std::string> content_language;
  std::optional<std::string> cache_control;
  std::optional<std::string> expires;
  bool operator==(const ContentHeaders&) const = default;
};

ResponseMeta response_meta(const http::HttpResponse& response);
Checksums checksums_from_headers(const http::HttpHeaders& headers);
// x-amz-checksum-* headers for the values that are set (the type is not sent).
void add_checksum_headers(const Checksums& checksums, std::vector<HttpHeader>& headers);
Metadata metadata_from_headers(const http::HttpHeaders& headers);
void add_metadata_headers(const Metadata& metadata, std::vector<HttpHeader>& headers);
ContentHeaders content_headers_from(const http::HttpResponse& response);
// One header for each value that is set.
void add_content_headers(const ContentHeaders& content, std::vector<HttpHeader>& headers);
std::optional<std::string> header(const http::HttpResponse& response, std::string_view name);
std::optional<std::uint64_t> header_u64(const http::HttpResponse& response, std::string_view name);

// Base64 MD5 of a body, for Content-MD5.
std::string content_md5(std::string_view body);

}  // namespace qv::aws::s3
