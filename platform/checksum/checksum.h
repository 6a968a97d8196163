// The raw digests of object checksums: CRC32, CRC32C, CRC64-NVME, SHA-256 and the MD5 of an
// ETag, incremental,
// finished to big-endian bytes or their base64 text, and CRC combining for multipart objects.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qv::aws {
class Md5Hasher;
class Sha256Hasher;
}  // namespace qv::aws

namespace qv::checksum {

// MD5 last: S3 carries it only as a single-part object's ETag, never as a checksum header.
enum class Algorithm : std::uint8_t { Crc32, Crc32c, Crc64Nvme, Sha256, Md5 };

// Digest width in bytes: 4, 4, 8, 32, 16.
std::size_t digest_size(Algorithm algorithm);
// "CRC32", "CRC32C", "CRC64NVME", "SHA256": the names S3 gives them; and "MD5".
std::string_view algorithm_name(Algorithm algorithm);

// Each takes the standard value of the bytes so far (0 before any) and answers it with `data`
// appended, like zlib's crc32().
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> data);
std::uint32_t crc32c(std::uint32_t crc, std::span<const std::uint8_t> data);
std::uint64_t crc64nvme(std::uint64_t crc, std::span<const std::uint8_t> data);

// The value of A followed by B, from the values of A and of B and B's length in bytes.
std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);
std::uint32_t crc32c_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b);
std::uint64_t crc64nvme_combine(std::uint64_t crc_a, std::uint64_t crc_b, std::uint64_t length_b);

// A finished digest, most significant byte first.
struct DigestBytes {
  std::array<std::uint8_t, 32> bytes{};
  std::size_t size = 0;
  std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
};

// Standard base64 with padding, the form S3 uses for checksum values.
std::string base64_text(const DigestBytes& digest);

// The running digest of one byte stream; owned by one task.
class Digest {
 public:
  explicit Digest(Algorithm algorithm);
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;
  ~Digest();

  Algorithm algorithm() const { return algorithm_; }
  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  DigestBytes finish() &&;
  std::string finish_base64() &&;

 private:
  using Crc64Fn = std::uint64_t (*)(std::uint64_t, const std::uint8_t*, std::size_t);
  Algorithm algorithm_;
  std::uint64_t crc_ = 0;
  Crc64Fn crc64_ = nullptr;  // picked for this CPU when the state is made
  std::unique_ptr<aws::Sha256Hasher> sha_;
  std::unique_ptr<aws::Md5Hasher> md5_;
};

}  // namespace qv::checksum
