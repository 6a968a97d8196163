/*
 * Runs one of five digests behind a single interface. The constructor sets up the state its
 * algorithm needs, update() feeds it, and finish() turns it into big-endian bytes. The CRCs live
 * in crc_, while SHA-256 and MD5 each own a hasher that exists only for that algorithm, so a
 * moved-from digest of those two must not be updated or finished.
 */
#include "platform/checksum/checksum.h"
#include "platform/checksum/crc64_nvme.h"
#include "platform/crypto/crypto.h"

namespace qv::checksum {

std::string_view algorithm_name(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::Crc32:
      return "CRC32";
    case Algorithm::Crc32c:
      return "CRC32C";
    case Algorithm::Crc64Nvme:
      return "CRC64NVME";
    case Algorithm::Sha256:
      return "SHA256";
    case Algorithm::Md5:
      return "MD5";
  }
  return "";
}

std::size_t digest_size(Algorithm algorithm) {
  switch (algorithm) {
    case Algorithm::Crc32:
    case Algorithm::Crc32c:
      return 4;
    case Algorithm::Crc64Nvme:
      return 8;
    case Algorithm::Sha256:
      return 32;
    case Algorithm::Md5:
      return 16;
  }
  return 0;
}

std::string base64_text(const DigestBytes& digest) { return aws::base64(digest.view()); }

Digest::Digest(Algorithm algorithm) : algorithm_(algorithm) {
  if (algorithm == Algorithm::Crc64Nvme) {
    crc64_ = detail::crc64nvme_best();
    // For CRC64 crc_ is the raw register, which starts at all ones; the 32-bit CRCs keep the
    // standard value there and start at 0.
    crc_ = ~std::uint64_t{0};
  } else if (algorithm == Algorithm::Sha256) {
    sha_ = std::make_unique<aws::Sha256Hasher>();
  } else if (algorithm == Algorithm::Md5) {
    md5_ = std::make_unique<aws::Md5Hasher>();
  }
}

// Defaulted here, not in the header, because unique_ptr needs the complete hasher types to destroy
// them.
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;
Digest::~Digest() = default;

void Digest::update(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  switch (algorithm_) {
    case Algorithm::Crc32:
      // The 32-bit functions complement on entry and exit themselves, so the value between chunks
      // is already a finished one.
      crc_ = crc32(static_cast<std::uint32_t>(crc_), data);
      break;
    case Algorithm::Crc32c:
      crc_ = crc32c(static_cast<std::uint32_t>(crc_), data);
      break;
    case Algorithm::Crc64Nvme:
      crc_ = crc64_(crc_, data.data(), data.size());
      break;
    case Algorithm::Sha256:
      sha_->update(data);
      break;
    case Algorithm::Md5:
      md5_->update(data);
      break;
  }
}

void Digest::update(std::string_view data) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

DigestBytes Digest::finish() && {
  DigestBytes out;
  out.size = digest_size(algorithm_);
  if (algorithm_ == Algorithm::Sha256) {
    const aws::Sha256Digest d = sha_->finish();
    std::copy(d.begin(), d.end(), out.bytes.begin());
    return out;
  }
  if (algorithm_ == Algorithm::Md5) {
    const aws::Md5Digest d = md5_->finish();
    std::copy(d.begin(), d.end(), out.bytes.begin());
    return out;
  }
  // Only the CRC64 register is still raw and needs its final complement.
  const std::uint64_t value = algorithm_ == Algorithm::Crc64Nvme ? ~crc_ : crc_;
  for (std::size_t i = 0; i < out.size; ++i) {
    // For CRC32 the shifts are 24, 16, 8 and 0, so 0x12345678 is stored as 12 34 56 78.
    out.bytes[i] = static_cast<std::uint8_t>(value >> (8 * (out.size - 1 - i)));
  }
  return out;
}

std::string Digest::finish_base64() && { return base64_text(std::move(*this).finish()); }

}  // namespace qv::checksum
