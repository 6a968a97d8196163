// When an object's ETag is the MD5 of its content.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::transfer {

// The object's encryption as HeadObject, GetObject or PutObject answered it.
struct ObjectEncryption {
  std::optional<std::string> server_side;         // x-amz-server-side-encryption
  std::optional<std::string> customer_algorithm;  // x-amz-server-side-encryption-customer-algorithm
};

// The lower-case MD5 hex an ETag looks like: white space, then quotes trimmed from both ends,
// leaving exactly 32 hex digits. A look only: see etag_is_content_md5.
std::optional<std::string> etag_md5_hex(const std::optional<std::string>& etag);

// A multipart upload's ETag, "<32 hex>-<parts>": the MD5 of the parts' MD5s and how many
// parts there were (1 to 10000), with quotes and white space trimmed as above.
struct MultipartEtag {
  std::string md5_of_parts;  // lower-case hex
  std::uint32_t parts = 0;
  bool operator==(const MultipartEtag&) const = default;
};
std::optional<MultipartEtag> multipart_etag_of(const std::optional<std::string>& etag);

// Under SSE-KMS, DSSE-KMS or SSE-C a 32-hex ETag is no digest of the bytes; only a plain or
// SSE-S3 object's is.
bool etag_is_content_md5(const ObjectEncryption& encryption);

// The MD5 an object's ETag proves, given what is known of its encryption.
std::optional<std::string> content_md5_of(const std::optional<std::string>& etag, const ObjectEncryption& encryption);
// The same in the text form of a checksum (base64 of the 16 bytes), to compare with an MD5
// ChecksumState's.
std::optional<std::string> content_md5_text(const std::optional<std::string>& etag, const ObjectEncryption& encryption);

}  // namespace qv::transfer
