// Percent-encode sets, percent-encoding and percent-decoding of UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

namespace qv::url {

enum class EncodeSet {
  kC0Control,  // C0 controls and every byte above 0x7E
  kFragment,
  kQuery,
  kSpecialQuery,  // query set plus "'"
  kPath,
  kUserinfo,
  kComponent,
  kFormUrlencoded,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends `input` to `out`, each byte in `set` written as "%XX" (upper-case hex).
void percent_encode_append(std::string& out, std::string_view input, EncodeSet set);

// "%XX" with two hex digits becomes the byte; anything else is kept.
std::string percent_decode(std::string_view input);

}  // namespace qv::url
