/*
 * Picks the widest CRC64-NVME routine this CPU can run and complements the register on both sides,
 * so callers see standard values.
 */
#include "platform/checksum/crc64_nvme.h"
#include "platform/checksum/checksum.h"

namespace qv::checksum {

detail::Crc64Fn detail::crc64nvme_best() {
  if (vpclmul_available()) return &crc64nvme_vpclmul;
  return clmul_available() ? &crc64nvme_clmul : &crc64nvme_table;
}

std::uint64_t crc64nvme(std::uint64_t crc, std::span<const std::uint8_t> data) {
  return ~detail::crc64nvme_best()(~crc, data.data(), data.size());
}

}  // namespace qv::checksum
