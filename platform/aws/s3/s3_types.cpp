/*
 * Translates between S3's HTTP headers and the typed values the S3 operations share. The readers
 * copy text out of the response, so their results own it, and they leave an optional field empty
 * when its header is absent. The writers append to the caller's header list and leave what it
 * already holds alone, so properties read from one object's answer can be put on another request.
 */
#include "platform/aws/s3/s3_types.h"

#include <cctype>
#include <charconv>

#include "platform/aws/s3/aws_request_failure.h"
#include "platform/crypto/crypto.h"

namespace qv::aws::s3 {

std::optional<std::string> header(const http::HttpResponse& response, std::string_view name) {
  auto v = response.headers.get(name);
  if (!v) return std::nullopt;
  return std::string(*v);
}

std::optional<std::uint64_t> header_u64(const http::HttpResponse& response, std::string_view name) {
  auto v = response.headers.get(name);
  if (!v) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  // The whole value has to be a decimal number: "12a" stops with p before the end, "" converts
  // nothing and 18446744073709551616 overflows, and each gives nullopt rather than a partial
  // number.
  if (v->empty() || ec != std::errc{} || p != v->data() + v->size()) return std::nullopt;
  return n;
}

ResponseMeta response_meta(const http::HttpResponse& response) {
  return {response.status, bucket_region(response), header(response, "x-amz-request-id")};
}

Checksums checksums_from_headers(const http::HttpHeaders& h) {
  auto get = [&](std::string_view n) -> std::optional<std::string> {
    auto v = h.get(n);
    if (!v) return std::nullopt;
    return std::string(*v);
  };
  // Filled by position, so the order must follow the fields of Checksums; as all six have the same
  // type, a swap would still compile.
  return {get("x-amz-checksum-crc32"), get("x-amz-checksum-crc32c"), get("x-amz-checksum-crc64nvme"),
          get("x-amz-checksum-sha1"),  get("x-amz-checksum-sha256"), get("x-amz-checksum-type")};
}

void add_checksum_headers(const Checksums& c, std::vector<HttpHeader>& headers) {
  auto add = [&](const char* n, const std::optional<std::string>& v) {
    if (v) headers.push_back({n, *v});
  };
  add("x-amz-checksum-crc32", c.crc32);
  add("x-amz-checksum-crc32c", c.crc32c);
  add("x-amz-checksum-crc64nvme", c.crc64nvme);
  add("x-amz-checksum-sha1", c.sha1);
  add("x-amz-checksum-sha256", c.sha256);
}

Metadata metadata_from_headers(const http::HttpHeaders& headers) {
  Metadata m;
  constexpr std::string_view prefix = "x-amz-meta-";
  for (const auto& [name, value] : headers) {
    // The prefix has 11 characters, so a bare "x-amz-meta-" with no name after it is skipped too.
    if (name.size() <= prefix.size()) continue;
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // With the name lower-cased, "X-Amz-Meta-Owner" is stored as "owner"; emplace keeps the first
    // value when a name comes again.
    if (lower.starts_with(prefix)) m.emplace(lower.substr(prefix.size()), value);
  }
  return m;
}

void add_metadata_headers(const Metadata& metadata, std::vector<HttpHeader>& headers) {
  for (const auto& [k, v] : metadata) headers.push_back({"x-amz-meta-" + k, v});
}

ContentHeaders content_headers_from(const http::HttpResponse& response) {
  return {header(response, "content-encoding"), header(response, "content-disposition"),
          header(response, "content-language"), header(response, "cache-control"), header(response, "expires")};
}

void add_content_headers(const ContentHeaders& content, std::vector<HttpHeader>& headers) {
  auto add = [&headers](const char* name, const std::optional<std::string>& value) {
    if (value) headers.push_back({name, *value});
  };
  add("Content-Encoding", content.content_encoding);
  add("Content-Disposition", content.content_disposition);
  add("Content-Language", content.content_language);
  add("Cache-Control", content.cache_control);
  add("Expires", content.expires);
}

std::string content_md5(std::string_view body) { return base64(md5(body)); }

}  // namespace qv::aws::s3
