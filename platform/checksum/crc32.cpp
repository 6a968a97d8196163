#include <isa-l/crc.h>

#include <algorithm>
#include <climits>

#include "platform/checksum/checksum.h"

namespace qv::checksum {

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> data) {
  // crc32_gzip_refl takes and gives the standard value, as zlib does.
  return crc32_gzip_refl(crc, data.data(), data.size());
}

std::uint32_t crc32c(std::uint32_t crc, std::span<const std::uint8_t> data) {
  // crc32_iscsi works on the bare register: start it at the complement, complement the end.
  std::uint32_t reg = ~crc;
  // Its length is an int, so very large buffers go in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  auto* p = const_cast<unsigned char*>(data.data());  // not written; the prototype lacks const
  for (std::size_t left = data.size(); left > 0;) {
    const std::size_t n = std::min(left, kPiece);
    reg = crc32_iscsi(p, static_cast<int>(n), reg);
    p += n;
    left -= n;
  }
  return ~reg;
}

}  // namespace qv::checksum
