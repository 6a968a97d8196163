#include "platform/aws/s3/xml_read.h"

#include <charconv>
#include <cstdint>

namespace qv::aws::xml {
namespace {

bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The length of the reference that `s` starts with (at its '&'): one of the five entities XML
// predefines, or a character reference to a character XML allows. 0 for anything else, as the
// parser would decode a reference to NUL into a NUL that cuts the text, and would leave an
// unknown entity in the text as if the service had named it.
std::size_t reference_length(std::string_view s) {
  constexpr std::size_t kLongest = 32;  // room for leading zeros; no character needs more
  const std::size_t end = s.substr(0, kLongest).find(';');
  if (end == std::string_view::npos) return 0;
  const std::string_view name = s.substr(1, end - 1);
  if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos") return end + 1;
  if (!name.starts_with('#')) return 0;
  std::string_view digits = name.substr(1);
  int base = 10;
  if (digits.starts_with('x')) {
    base = 16;
    digits.remove_prefix(1);
  }
  std::uint32_t c = 0;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), c, base);
  if (digits.empty() || ec != std::errc{} || p != digits.data() + digits.size() || !is_xml_char(c)) return 0;
  return end + 1;
}

// Every reference is one `reference_length` accepts, and no declaration but comments, CDATA
// and processing instructions appears: a DOCTYPE could declare entities the parser would not
// expand, so what it read would not be what the service named.
bool only_plain_markup(std::string_view text) {
  std::size_t i = 0;
  // Past the first `close` from `from`, or npos when the construct never closes.
  auto past = [&text](std::size_t from, std::string_view close) {
    const std::size_t end = text.find(close, from);
    return end == std::string_view::npos ? end : end + close.size();
  };
  while ((i = text.find_first_of("&<", i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    if (rest[0] == '&') {
      const std::size_t n = reference_length(rest);
      if (n == 0) return false;
      i += n;
    } else if (rest.starts_with("<!--")) {
      i = past(i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = past(i + 9, "]]>");
    } else if (rest.starts_with("<!")) {
      return false;
    } else if (rest.starts_with("<?")) {
      i = past(i + 2, "?>");
    } else {
      ++i;
    }
  }
  return true;
}

}  // namespace

bool load(pugi::xml_document& doc, std::string_view text) {
  // No document holds a NUL, and the parser would stop reading at one.
  if (text.empty() || text.find('\0') != std::string_view::npos) return false;
  if (!only_plain_markup(text)) return false;
  // As a fragment, text and elements around the root are kept, so they can be refused.
  auto r = doc.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_fragment);
  if (!r) return false;
  const pugi::xml_node root = doc.first_child();
  return root.type() == pugi::node_element && !root.next_sibling();
}

std::string text(pugi::xml_node parent, const char* name) { return parent.child(name).text().as_string(); }

std::optional<std::string> optional_text(pugi::xml_node parent, const char* name) {
  auto n = parent.child(name);
  if (!n) return std::nullopt;
  return std::string(n.text().as_string());
}

std::optional<std::uint64_t> u64(pugi::xml_node parent, const char* name) {
  auto n = parent.child(name);
  if (!n) return std::nullopt;
  return u64_text(n.text().as_string());
}

std::optional<std::uint64_t> u64_text(std::string_view s) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool flag(pugi::xml_node parent, const char* name) {
  return std::string_view(parent.child(name).text().as_string()) == "true";
}

bool can_carry(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8.
    if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
        (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE)
      return false;
  }
  return true;
}

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;  // start of the run copied as it is
  for (std::size_t i = text.find_first_of("%+"); i != std::string_view::npos; i = text.find_first_of("%+", i)) {
    out.append(text.data() + from, i - from);
    if (text[i] == '+') {
      out += ' ';
      from = ++i;
      continue;
    }
    unsigned v = 0;
    const char* digits = text.data() + i + 1;
    if (i + 2 < text.size()) {
      auto [p, ec] = std::from_chars(digits, digits + 2, v, 16);
      if (ec == std::errc{} && p == digits + 2) {
        out += static_cast<char>(v);
        from = i += 3;
        continue;
      }
    }
    // Not an escape: the '%' stays.
    from = i;
    ++i;
  }
  out.append(text.data() + from, text.size() - from);
  return out;
}

}  // namespace qv::aws::xml
