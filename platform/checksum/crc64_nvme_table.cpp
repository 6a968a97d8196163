/*
 * Computes CRC64-NVME without special instructions: eight bytes per step through eight
 * compile-time tables, then the tail one byte at a time. The register goes in and comes out raw.
 */
#include <array>
#include <cstring>

#include "platform/checksum/crc64_nvme.h"
#include "platform/checksum/gf2_reflected.h"

namespace qv::checksum::detail {
namespace {

using Tables = std::array<std::array<std::uint64_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables t{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint64_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kCrc64NvmePoly : c >> 1;
    t[0][i] = c;
  }
  // Table s holds the effect of a byte followed by s zero bytes, each step pushing one more zero
  // byte through table 0.
  for (unsigned i = 0; i < 256; ++i) {
    for (unsigned s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
  return t;
}

constexpr Tables kTables = make_tables();

}  // namespace

std::uint64_t crc64nvme_table(std::uint64_t reg, const std::uint8_t* data, std::size_t size) {
  while (size >= 8) {
    std::uint64_t word;
    std::memcpy(&word, data, 8);  // little-endian host
    word ^= reg;
    // The word's first byte in memory has seven more behind it, hence table 7; the last has none,
    // hence table 0.
    reg = kTables[7][word & 0xFF] ^ kTables[6][(word >> 8) & 0xFF] ^ kTables[5][(word >> 16) & 0xFF] ^
          kTables[4][(word >> 24) & 0xFF] ^ kTables[3][(word >> 32) & 0xFF] ^ kTables[2][(word >> 40) & 0xFF] ^
          kTables[1][(word >> 48) & 0xFF] ^ kTables[0][word >> 56];
    data += 8;
    size -= 8;
  }
  while (size-- > 0) reg = (reg >> 8) ^ kTables[0][(reg ^ *data++) & 0xFF];
  return reg;
}

}  // namespace qv::checksum::detail
