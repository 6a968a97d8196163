/*
 * Reads ETags as MD5 text and decides when that text describes the object's bytes. Parsing looks
 * only at the form of the ETag, while etag_is_content_md5 looks only at the encryption;
 * content_md5_of needs both to agree, and content_md5_text re-encodes its answer as base64.
 */
#include "core/transfer/checksums/etag_md5.h"

#include <algorithm>
#include <charconv>

#include "base/text/ascii_case.h"
#include "platform/crypto/crypto.h"

namespace qv::transfer {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Takes lower-case digits only: 'A' would come out negative before the cast. Callers pass text
// that lower_md5_hex has already checked and lowered.
std::uint8_t hex_value(char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); }

std::string_view trim(std::string_view text, std::string_view chars) {
  const auto first = text.find_first_not_of(chars);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(chars) - first + 1);
}

// The order matters: white space outside the quotes goes first, so that the quotes are then at the
// ends. Space inside the quotes stays and makes the hex check fail.
std::string_view bare_etag(std::string_view etag) { return trim(trim(etag, " \t\r\n\f\v"), "\""); }

std::optional<std::string> lower_md5_hex(std::string_view text) {
  if (text.size() != 32 || !std::ranges::all_of(text, is_hex)) return std::nullopt;
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace

std::optional<std::string> etag_md5_hex(const std::optional<std::string>& etag) {
  if (!etag) return std::nullopt;
  return lower_md5_hex(bare_etag(*etag));
}

std::optional<MultipartEtag> multipart_etag_of(const std::optional<std::string>& etag) {
  if (!etag) return std::nullopt;
  const std::string_view bare = bare_etag(*etag);
  const auto dash = bare.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto digest = lower_md5_hex(bare.substr(0, dash));
  const std::string_view count = bare.substr(dash + 1);
  std::uint32_t parts = 0;
  const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), parts);
  // Five characters are enough for 10000. The end check refuses trailing text such as "12x", and
  // the leading-zero check refuses "012", so each part count has one accepted spelling.
  if (!digest || count.empty() || count.size() > 5 || count.front() == '0' || ec != std::errc{} ||
      end != count.data() + count.size() || parts < 1 || parts > 10000)
    return std::nullopt;
  return MultipartEtag{std::move(*digest), parts};
}

bool etag_is_content_md5(const ObjectEncryption& encryption) {
  // An empty customer algorithm counts as absent.
  if (encryption.customer_algorithm && !encryption.customer_algorithm->empty()) return false;
  if (!encryption.server_side) return true;
  // "aws:kms" and "aws:kms:dsse"; AES256 (SSE-S3) keeps the MD5 ETag.
  const std::string_view algorithm = *encryption.server_side;
  // Comparing just the first seven characters covers both KMS forms, in any letter case.
  return !(algorithm.size() >= 7 && ascii_iequals(algorithm.substr(0, 7), "aws:kms"));
}

std::optional<std::string> content_md5_of(const std::optional<std::string>& etag, const ObjectEncryption& encryption) {
  if (!etag_is_content_md5(encryption)) return std::nullopt;
  return etag_md5_hex(etag);
}

std::optional<std::string> content_md5_text(const std::optional<std::string>& etag,
                                            const ObjectEncryption& encryption) {
  const auto hex = content_md5_of(etag, encryption);
  if (!hex) return std::nullopt;
  aws::Md5Digest digest{};
  for (std::size_t i = 0; i < digest.size(); ++i) {
    // Two hex digits make one byte, high half first: "d4" gives 13 << 4 | 4, which is 212.
    digest[i] = static_cast<std::uint8_t>(hex_value((*hex)[2 * i]) << 4 | hex_value((*hex)[2 * i + 1]));
  }
  return aws::base64(digest);
}

}  // namespace qv::transfer
