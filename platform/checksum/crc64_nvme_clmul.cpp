// Folding 128-bit blocks with PCLMULQDQ. The low qword of a block holds the higher-degree half
// H and the high qword the lower half L, so a block moved D bits forward is
// H * x^(D+63) + L * x^(D-1) mod P: the extra power of x makes up for the product of two
// reflected 64-bit values landing one bit low.
#include <immintrin.h>

#include "platform/checksum/crc64_nvme.h"
#include "platform/checksum/gf2_reflected.h"

namespace qv::checksum::detail {
namespace {

using Field = Gf2Reflected<std::uint64_t, kCrc64NvmePoly>;

struct FoldConstants {
  std::uint64_t high_half;  // multiplies the low qword
  std::uint64_t low_half;   // multiplies the high qword
};

constexpr FoldConstants fold_by(unsigned bits) { return {Field::x_pow(bits + 63), Field::x_pow(bits - 1)}; }

constexpr FoldConstants kFold8 = fold_by(8 * 128);
constexpr FoldConstants kFold1 = fold_by(128);

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i block, __m128i k, __m128i next) {
  const __m128i a = _mm_clmulepi64_si128(block, k, 0x00);
  const __m128i b = _mm_clmulepi64_si128(block, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(a, b), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds the rest 16 bytes at a time into `acc`, then reduces it and runs the table on the tail.
__attribute__((target("pclmul,sse4.1"))) std::uint64_t finish(__m128i acc, const std::uint8_t* data, std::size_t size) {
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1.low_half), static_cast<long long>(kFold1.high_half));
  while (size >= 16) {
    acc = fold(acc, k1, load(data));
    data += 16;
    size -= 16;
  }
  // The remaining 128-bit block times x^64 mod P is what the table path gives from a zero register.
  alignas(16) std::uint8_t last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), acc);
  const std::uint64_t reg = crc64nvme_table(0, last, sizeof last);
  return crc64nvme_table(reg, data, size);
}

constexpr FoldConstants kFold16 = fold_by(16 * 128);

}  // namespace

__attribute__((target("pclmul,sse4.1"))) std::uint64_t crc64nvme_clmul(std::uint64_t reg, const std::uint8_t* data,
                                                                       std::size_t size) {
  if (size < 128) return crc64nvme_table(reg, data, size);
  const __m128i k8 = _mm_set_epi64x(static_cast<long long>(kFold8.low_half), static_cast<long long>(kFold8.high_half));
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1.low_half), static_cast<long long>(kFold1.high_half));

  // Eight independent chains hide the multiply's latency; unrolled so they stay in registers.
  __m128i x[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) x[i] = load(data + 16 * i);
  x[0] = _mm_xor_si128(x[0], _mm_set_epi64x(0, static_cast<long long>(reg)));
  data += 128;
  size -= 128;
  while (size >= 128) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) x[i] = fold(x[i], k8, load(data + 16 * i));
    data += 128;
    size -= 128;
  }
  __m128i acc = x[0];
#pragma GCC unroll 8
  for (int i = 1; i < 8; ++i) acc = fold(acc, k1, x[i]);
  return finish(acc, data, size);
}

// The same folding four 128-bit lanes per instruction: four 512-bit chains of 256 bytes.
__attribute__((target("avx512f,vpclmulqdq,pclmul,sse4.1"))) std::uint64_t crc64nvme_vpclmul(std::uint64_t reg,
                                                                                            const std::uint8_t* data,
                                                                                            std::size_t size) {
  if (size < 256) return crc64nvme_clmul(reg, data, size);
  const auto lo = static_cast<long long>(kFold16.high_half);
  const auto hi = static_cast<long long>(kFold16.low_half);
  const __m512i k16 = _mm512_set_epi64(hi, lo, hi, lo, hi, lo, hi, lo);
  const __m128i k1 = _mm_set_epi64x(static_cast<long long>(kFold1.low_half), static_cast<long long>(kFold1.high_half));
  __m512i x[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) x[i] = _mm512_loadu_si512(data + 64 * i);
  x[0] = _mm512_xor_si512(x[0], _mm512_zextsi128_si512(_mm_set_epi64x(0, static_cast<long long>(reg))));
  data += 256;
  size -= 256;
  while (size >= 256) {
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
      const __m512i a = _mm512_clmulepi64_epi128(x[i], k16, 0x00);
      const __m512i b = _mm512_clmulepi64_epi128(x[i], k16, 0x11);
      x[i] = _mm512_ternarylogic_epi64(a, b, _mm512_loadu_si512(data + 64 * i), 0x96);  // a ^ b ^ c
    }
    data += 256;
    size -= 256;
  }
  // Sixteen blocks in stream order, folded into one.
  alignas(64) __m128i lanes[16];
  for (int i = 0; i < 4; ++i) _mm512_store_si512(&lanes[4 * i], x[i]);
  __m128i acc = lanes[0];
  for (int i = 1; i < 16; ++i) acc = fold(acc, k1, lanes[i]);
  return finish(acc, data, size);
}

bool vpclmul_available() {
  static const bool available =
      clmul_available() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  return available;
}

bool clmul_available() {
  static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return available;
}

}  // namespace qv::checksum::detail
