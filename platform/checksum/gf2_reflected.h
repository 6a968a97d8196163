// Arithmetic modulo a CRC polynomial in the reflected bit order CRC registers use: the top bit
// is x^0. Constexpr, so folding constants and tables are computed by the compiler.
#pragma once

#include <cstdint>

namespace qv::checksum::detail {

// UInt is std::uint32_t or std::uint64_t; Poly is the reflected polynomial without its top term.
template <class UInt, UInt Poly>
struct Gf2Reflected {
  static constexpr UInt one = UInt{1} << (sizeof(UInt) * 8 - 1);

  static constexpr UInt times_x(UInt a) { return (a & 1) ? (a >> 1) ^ Poly : a >> 1; }

  static constexpr UInt multiply(UInt a, UInt b) {
    UInt product = 0;
    for (UInt bit = one; bit != 0; bit >>= 1) {
      if (a & bit) product ^= b;
      b = times_x(b);
    }
    return product;
  }

  // x^n mod P, by stepping; for the small exponents of folding constants.
  static constexpr UInt x_pow(unsigned n) {
    UInt r = one;
    for (unsigned i = 0; i < n; ++i) r = times_x(r);
    return r;
  }

  // x^(8 * bytes) mod P by squaring, for any length.
  static constexpr UInt x_pow_bytes(std::uint64_t bytes) {
    UInt result = one;
    UInt square = x_pow(8);
    for (; bytes != 0; bytes >>= 1) {
      if (bytes & 1) result = multiply(result, square);
      square = multiply(square, square);
    }
    return result;
  }
};

}  // namespace qv::checksum::detail
