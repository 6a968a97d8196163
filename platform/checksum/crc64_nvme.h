// The two CRC64-NVME paths behind crc64nvme(), kept apart so each can be checked on its own.
// All work on the raw register: all ones to start, complemented at the end by the caller.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv::checksum::detail {

inline constexpr std::uint64_t kCrc64NvmePoly = 0x9A6C9329AC4BC9B5ULL;  // reflected

// Slicing by eight over compile-time tables; runs everywhere.
std::uint64_t crc64nvme_table(std::uint64_t reg, const std::uint8_t* data, std::size_t size);
// Carry-less multiply folding; call only when clmul_available().
std::uint64_t crc64nvme_clmul(std::uint64_t reg, const std::uint8_t* data, std::size_t size);
bool clmul_available();
// Four lanes per instruction with AVX-512; call only when vpclmul_available().
std::uint64_t crc64nvme_vpclmul(std::uint64_t reg, const std::uint8_t* data, std::size_t size);
bool vpclmul_available();

using Crc64Fn = std::uint64_t (*)(std::uint64_t, const std::uint8_t*, std::size_t);
// The faster path this CPU can run.
Crc64Fn crc64nvme_best();

}  // namespace qv::checksum::detail
