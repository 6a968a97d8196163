/*
 * Decides whether an object's ETag can serve as the MD5 of its content, and brings it to lowercase
 * hex. content_md5_of joins both tests: the encryption must leave the ETag an MD5, and the text
 * must have the form of one.
 */
#include "core/sync/etag_md5.h"

#include <algorithm>

#include "base/text/ascii_case.h"

namespace qv::sync {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view trim(std::string_view text, std::string_view chars) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

}  // namespace

std::optional<std::string> etag_md5_hex(const std::optional<std::string>& etag) {
  if (!etag) return std::nullopt;
  const std::string_view bare = trim(trim(*etag, " \t\r\n\f\v"), "\"");
  // A multipart ETag ending in "-3" has 34 characters and fails here, as does a weak one, whose W/
  // prefix survives the trimming.
  if (bare.size() != 32 || !std::ranges::all_of(bare, is_hex)) return std::nullopt;
  std::string out(bare);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool etag_is_content_md5(const ObjectEncryption& encryption) {
  // With a customer-provided key the ETag is not the content's MD5; an empty algorithm counts as
  // none.
  if (encryption.customer_algorithm && !encryption.customer_algorithm->empty()) return false;
  if (!encryption.server_side) return true;
  // "aws:kms" and "aws:kms:dsse"; AES256 (SSE-S3) keeps the MD5 ETag.
  const std::string_view algorithm = *encryption.server_side;
  return !(algorithm.size() >= 7 && ascii_iequals(algorithm.substr(0, 7), "aws:kms"));
}

std::optional<std::string> content_md5_of(const std::optional<std::string>& etag, const ObjectEncryption& encryption) {
  if (!etag_is_content_md5(encryption)) return std::nullopt;
  return etag_md5_hex(etag);
}

}  // namespace qv::sync
