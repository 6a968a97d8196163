// Internal helpers of the S3 operations.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <pugixml.hpp>

#include <cstddef>

#include "platform/aws/s3/aws_request.h"
#include "platform/aws/s3/aws_request_checksum.h"
#include "platform/aws/s3/aws_request_failure.h"
#include "platform/aws/s3/s3_types.h"
#include "platform/aws/s3/xml_read.h"

namespace qv::aws::s3::detail {

inline AwsRequest make_request(std::string method, std::string bucket, std::string key = {}) {
  AwsRequest r;
  r.method = std::move(method);
  r.bucket = std::move(bucket);
  r.key = std::move(key);
  return r;
}

// More than any answer holds: a full listing page of the longest keys, all escaped, is about 7 MiB.
inline constexpr std::size_t kMaxXmlAnswerBytes = 32 * 1024 * 1024;

// Sends the request; on success parses its body into `doc` (Response failure when unreadable).
inline boost::asio::awaitable<Result<AwsResponse>> send_xml(const AwsClient& client, AwsRequest request,
                                                            pugi::xml_document& doc) {
  request.body_limit = kMaxXmlAnswerBytes;
  auto op = client.send(std::move(request));
  auto res = co_await std::move(op);
  if (!res) co_return res;
  if (res->body && res->body->size() > kMaxXmlAnswerBytes)
    co_return std::unexpected(unreadable_response(std::move(*res), "the answer is larger than the 32 MiB it may take"));
  if (!res->body || !xml::load(doc, *res->body))
    co_return std::unexpected(unreadable_response(std::move(*res), "the answer is not a readable XML document"));
  co_return res;
}

// The root element when it has the expected name, else a Response failure.
// `alternative` is a root name some S3-compatible services use instead.
inline Result<pugi::xml_node> root_named(pugi::xml_document& doc, const http::HttpResponse& response, const char* name,
                                         const char* alternative = nullptr) {
  auto root = doc.document_element();
  std::string_view got = root.name();
  if (got != name && !(alternative && got == alternative))
    return std::unexpected(unreadable_response(response, std::string("expected a <") + name + "> document"));
  return root;
}

inline void add_header(AwsRequest& r, std::string name, const std::optional<std::string>& value) {
  if (value) r.headers.push_back({std::move(name), *value});
}

// With `algorithm` named and no value of it given, the body's value is worked out and set.
inline boost::asio::awaitable<Result<void>> fill_body_checksum(const std::optional<std::string>& algorithm,
                                                               const http::RequestBody& body, Checksums& sums) {
  if (!algorithm) co_return Result<void>{};
  auto kind = checksum_algorithm_named(*algorithm);
  if (!kind) co_return std::unexpected(construction_failure("unknown checksum algorithm " + *algorithm));
  auto& slot = *kind == checksum::Algorithm::Crc32       ? sums.crc32
               : *kind == checksum::Algorithm::Crc32c    ? sums.crc32c
               : *kind == checksum::Algorithm::Crc64Nvme ? sums.crc64nvme
                                                         : sums.sha256;
  if (slot) co_return Result<void>{};
  auto op = body_checksum(body, *kind);
  auto sum = co_await std::move(op);
  if (!sum) co_return std::unexpected(std::move(sum.error()));
  slot = std::move(*sum);
  co_return Result<void>{};
}

inline Checksums checksums_from_xml(pugi::xml_node n) {
  return {xml::optional_text(n, "ChecksumCRC32"),     xml::optional_text(n, "ChecksumCRC32C"),
          xml::optional_text(n, "ChecksumCRC64NVME"), xml::optional_text(n, "ChecksumSHA1"),
          xml::optional_text(n, "ChecksumSHA256"),    xml::optional_text(n, "ChecksumType")};
}

}  // namespace qv::aws::s3::detail
