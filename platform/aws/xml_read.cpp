/*
 * Reads single values out of pugixml trees and prepares strings on their way into or out of XML.
 * load() parses a buffer into the caller's document; the field readers then look up one direct
 * child by name and differ in how they report an absent one. can_carry() is the test to make
 * before escape(), which rewrites markup characters and carriage returns but passes other control
 * characters through.
 */
#include "platform/aws/xml_read.h"

#include <charconv>

namespace qv::aws::xml {

bool load(pugi::xml_document& doc, std::string_view text) {
  if (text.empty()) return false;
  auto r = doc.load_buffer(text.data(), text.size());
  return r && doc.document_element();
}

// An absent child and an empty one both read as "", because pugixml lets a null node be queried;
// optional_text() tells them apart.
std::string text(pugi::xml_node parent, const char* name) { return parent.child(name).text().as_string(); }

std::optional<std::string> optional_text(pugi::xml_node parent, const char* name) {
  auto n = parent.child(name);
  if (!n) return std::nullopt;
  return std::string(n.text().as_string());
}

std::optional<std::uint64_t> u64(pugi::xml_node parent, const char* name) {
  auto n = parent.child(name);
  if (!n) return std::nullopt;
  std::string_view s = n.text().as_string();
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: "12 " stops at the space and 18446744073709551616 is out of
  // range, so both give nullopt.
  if (s.empty() || ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

bool flag(pugi::xml_node parent, const char* name) { return std::string_view(parent.child(name).text().as_string()) == "true"; }

bool can_carry(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, UTF-8 bytes from 0x80 up would otherwise be negative and fail the next
    // test.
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
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // XML parsers turn a literal carriage return into a line feed, so only a character reference
      // survives.
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size()) {
      unsigned v = 0;
      auto [p, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, v, 16);
      // "%41" becomes "A"; "%4G" stops after the 4, so the percent sign is kept and the loop goes
      // on at the 4.
      if (ec == std::errc{} && p == text.data() + i + 3) {
        out += static_cast<char>(v);
        i += 2;
      } else {
        out += c;
      }
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace qv::aws::xml
