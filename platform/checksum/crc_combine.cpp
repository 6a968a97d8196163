/*
 * Derives the CRC of two adjacent pieces from their separate CRCs, without rereading the data.
 * zlib does this for CRC32; the other two share one formula over their own polynomials.
 */
#include <zlib.h>

#include "platform/checksum/checksum.h"
#include "platform/checksum/crc64_nvme.h"
#include "platform/checksum/gf2_reflected.h"

namespace qv::checksum {
namespace {

// With equal start and final complements the value of A·B is crc(A)·x^(8|B|) + crc(B) mod P.
template <class Field, class UInt>
UInt combine(UInt crc_a, UInt crc_b, std::uint64_t length_b) {
  // With an empty B the power is x^0 and crc_b is 0, so the result is crc_a unchanged.
  return Field::multiply(crc_a, Field::x_pow_bytes(length_b)) ^ crc_b;
}

using Crc32cField = detail::Gf2Reflected<std::uint32_t, 0x82F63B78U>;
using Crc64NvmeField = detail::Gf2Reflected<std::uint64_t, detail::kCrc64NvmePoly>;

}  // namespace

std::uint32_t crc32_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
  // The length is passed as a z_off64_t; a 32-bit one would cut off lengths of 4 GiB and more.
  static_assert(sizeof(z_off64_t) == 8);
  return static_cast<std::uint32_t>(::crc32_combine64(crc_a, crc_b, static_cast<z_off64_t>(length_b)));
}

std::uint32_t crc32c_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t length_b) {
  return combine<Crc32cField>(crc_a, crc_b, length_b);
}

std::uint64_t crc64nvme_combine(std::uint64_t crc_a, std::uint64_t crc_b, std::uint64_t length_b) {
  return combine<Crc64NvmeField>(crc_a, crc_b, length_b);
}

}  // namespace qv::checksum
