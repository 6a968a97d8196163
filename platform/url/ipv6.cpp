/*
 * Converts IPv6 addresses between text and eight 16-bit pieces. The parser walks the text once,
 * filling pieces from the left and remembering where "::" stood, then moves the pieces read after
 * it to the right end so that zeros remain between. The serializer goes the other way, folding the
 * chosen zero run into "::" and writing the other pieces without leading zeros.
 */
#include <optional>
#include <string>
#include <string_view>

#include "platform/url/ip_address.h"

namespace qv::url {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  int piece = 0;
  std::optional<int> compress;
  std::size_t p = 0;
  // Gives '\0' past the end, so a lone ":" fails the test for a second colon without an
  // out-of-range read.
  const auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  const bool end = in.empty();
  if (end) return std::nullopt;

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // compress is the index of the first piece after the gap. piece advances with it, so "::"
    // stands for at least one zero piece.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    // The piece before has consumed its own ':', so a colon here completes "::". A second gap is
    // refused because the zeros could not be divided between the two.
    if (in[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && hex_digit(in[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_digit(in[p]));
      ++p;
      ++length;
    }
    if (p < in.size() && in[p] == '.') {
      // Trailing dotted IPv4: exactly four decimal parts filling two pieces.
      if (length == 0) return std::nullopt;
      // These digits were read as hex but are decimal, so they are read again from their start.
      // Piece 6 is the last place where two pieces still fit.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (p < in.size()) {
        std::optional<unsigned> part;
        if (numbers_seen > 0) {
          if (in[p] == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (p >= in.size() || !is_digit(in[p])) return std::nullopt;
        while (p < in.size() && is_digit(in[p])) {
          const unsigned n = static_cast<unsigned>(in[p] - '0');
          if (!part)
            part = n;
          else if (*part == 0)
            return std::nullopt;  // no leading zeros
          else
            part = *part * 10 + n;
          if (*part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one piece: "192.168" gives 192 * 256 + 168 = 0xC0A8.
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + *part);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (p < in.size() && in[p] == ':') {
      ++p;
      // A single ':' at the end is an error; "1::" gets past because its second colon is still
      // unread.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // For "1::2:3", compress is 2 and piece is 4, so two swaps move 3 from index 3 to 7 and 2 from
    // index 2 to 6, and indices 1 to 5 stay zero.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(*compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // Longest run of zero pieces, first one on ties, only when at least two long.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before already wrote one ':', so one more completes the pair; at index 0 both
      // are written here.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = address[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 0xF;
      // Zero digits are skipped until one has been written, but the last digit is kept so that a
      // zero piece gives "0".
      if (d || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace qv::url
