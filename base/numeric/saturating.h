// Counters of listings stop at their largest value instead of wrapping.
#pragma once

#include <cstdint>
#include <limits>

namespace qv::browse {

template <class T>
constexpr T saturating_add(T a, T b) {
  T out{};
  return __builtin_add_overflow(a, b, &out) ? std::numeric_limits<T>::max() : out;
}

}  // namespace qv::browse
