/*
 * Percent-encodes text and tidies paths so that equal requests give equal bytes to sign. One
 * compile-time table decides which bytes stay, and the encoder and the uri_encode_keeps check
 * share it, so the two can't disagree. Path normalisation works on raw segments and does no
 * encoding or decoding.
 */
#include "platform/aws/sigv4/uri_encode.h"

#include <array>
#include <vector>

namespace qv::aws {
namespace {

constexpr std::array<bool, 256> kUnreserved = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
  }
  return t;
}();

bool kept_as_is(unsigned char c, bool keep_slash) { return kUnreserved[c] || (keep_slash && c == '/'); }

}  // namespace

std::string uri_encode(std::string_view bytes, bool keep_slash) {
  std::string out;
  out.reserve(bytes.size());
  uri_encode_append(out, bytes, keep_slash);
  return out;
}

void uri_encode_append(std::string& out, std::string_view bytes, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Unsigned, because a byte from 0x80 up could otherwise become a negative table index.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (kept_as_is(c, keep_slash)) continue;
    // Copies the kept run before the escape: "a b" appends "a", then "%20", and the tail "b" after
    // the loop.
    out.append(bytes.substr(run, i - run));
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escaped, sizeof escaped);
    run = i + 1;
  }
  out.append(bytes.substr(run));
}

bool uri_encode_keeps(std::string_view bytes, bool keep_slash) {
  for (char ch : bytes) {
    if (!kept_as_is(static_cast<unsigned char>(ch), keep_slash)) return false;
  }
  return true;
}

std::string normalize_uri_path(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  // The bound includes size() so that a trailing '/' yields one last empty segment, which is
  // dropped.
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(pos, end - pos);
    // ".." at the root has nothing to pop and vanishes. "/a/./b//../c/" keeps a and c, giving
    // "/a/c/".
    if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (!seg.empty() && seg != ".") {
      kept.push_back(seg);
    }
    pos = end + 1;
  }
  std::string out;
  if (path.front() == '/') out.push_back('/');
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(kept[i]);
  }
  // With nothing kept, the leading '/' already stands for the whole path, so "/" doesn't become
  // "//".
  if (path.back() == '/' && !kept.empty()) out.push_back('/');
  return out;
}

}  // namespace qv::aws
