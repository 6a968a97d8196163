/*
 * Gathers the facts of a request body in one pass: update() is called for each piece in body
 * order, then finish() once, which moves the facts out and leaves the object spent.
 */
#include "bench/s3_server/body_digest.h"

#include <openssl/evp.h>

#include <algorithm>

#include "bench/s3_server/generated_content.h"

namespace qv::bench {

void BodyDigest::CtxFree::operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }

BodyDigest::BodyDigest(bool md5) {
  if (!md5) return;
  md5_.reset(EVP_MD_CTX_new());
  // If OpenSSL cannot start MD5, md5_ is null and the later calls skip it, leaving md5_hex unset.
  if (md5_ && EVP_DigestInit_ex(md5_.get(), EVP_md5(), nullptr) != 1) md5_.reset();
}

BodyDigest::~BodyDigest() = default;

void BodyDigest::update(const void* data, std::size_t size) {
  // Only what is still missing from 32 bytes is copied: pieces of 20 and 50 bytes add 20 and 12.
  if (facts_.head.size() < 32)
    facts_.head.append(static_cast<const char*>(data), std::min<std::size_t>(size, 32 - facts_.head.size()));
  facts_.size += size;
  facts_.crc32 = crc32_update(facts_.crc32, data, size);
  if (md5_) EVP_DigestUpdate(md5_.get(), data, size);
}

BodyFacts BodyDigest::finish() {
  if (md5_) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(md5_.get(), out, &n) == 1) facts_.md5_hex = to_hex(out, n);
  }
  return std::move(facts_);
}

std::string to_hex(const unsigned char* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

std::string md5_hex(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, EVP_md5(), nullptr);
  return to_hex(out, n);
}

}  // namespace qv::bench
