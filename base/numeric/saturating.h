// Counters and deadlines stop at their type's bounds instead of wrapping.
#pragma once

#include <limits>
#include <type_traits>

namespace qv::numeric {

// The second operand takes the first one's type, so `saturating_add(count, 1)` needs no cast.
template <class T>
requires std::is_integral_v<T>
constexpr T saturating_add(T a, std::type_identity_t<T> b) {
  T out{};
  if (!__builtin_add_overflow(a, b, &out)) return out;
  if constexpr (std::is_signed_v<T>) {
    if (b < 0) return std::numeric_limits<T>::min();
  }
  return std::numeric_limits<T>::max();
}

}  // namespace qv::numeric
