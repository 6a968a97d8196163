// Small readers and writers over pugixml for the services' XML documents.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::aws::xml {

// False when the text is not a well-formed document of one root element with nothing but
// white space, comments and declarations around it, or when it holds a DOCTYPE, an entity
// XML does not predefine, or a character reference to a character XML 1.0 forbids.
bool load(pugi::xml_document& doc, std::string_view text);
std::string text(pugi::xml_node parent, const char* name);
std::optional<std::string> optional_text(pugi::xml_node parent, const char* name);
std::optional<std::uint64_t> u64(pugi::xml_node parent, const char* name);
// A whole decimal number that fits in 64 bits; none otherwise.
std::optional<std::uint64_t> u64_text(std::string_view text);
bool flag(pugi::xml_node parent, const char* name);  // "true"

// Whether an XML 1.0 document can hold the text at all: no control character but tab, line
// feed and carriage return, and neither U+FFFE nor U+FFFF. No escape can write the others.
bool can_carry(std::string_view text);

// Escapes text for an element's content.
std::string escape(std::string_view text);
// Undoes S3's encoding-type=url ('+' is a space, %XX a byte).
std::string url_decode(std::string_view text);

}  // namespace qv::aws::xml
