/*
 * Percent-encodes bytes for URIs and, separately, tidies paths by resolving their dot segments and
 * repeated slashes. The two functions share no state, and normalize_uri_path does no encoding or
 * decoding.
 */
#include "platform/aws/uri_encode.h"

#include <vector>

namespace qv::aws {
namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string uri_encode(std::string_view bytes, bool keep_slash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // Without the unsigned cast, bytes from 0x80 up could give a negative index into kHex. Byte
    // 0xC3 becomes "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string normalize_uri_path(std::string_view path) {
  if (path.empty()) return "/";
  std::vector<std::string_view> kept;
  std::size_t pos = 0;
  // "/a/./b/../c/" becomes "/a/c/".
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view seg = path.substr(pos, end - pos);
    if (seg == "..") {
      // A ".." with nothing left to remove is dropped: "/../a" gives "/a".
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
  // The `kept` test stops "/" from becoming "//".
  if (path.back() == '/' && !kept.empty()) out.push_back('/');
  return out;
}

}  // namespace qv::aws
