// Follows the line rules of Python's configparser as botocore configures it,
// so that a file means here what it means to the AWS command line tools:
// comments only at line start, "=" or ":" between key and value, keys
// lower-cased, continuation lines indented deeper than their key, and
// sub-property blocks for keys whose first line is empty.
#include "platform/aws/config/shared_config_ini.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "base/secure/wipe.h"

namespace qv::aws {
namespace {

// Byte length of the white-space character at s[i] (Python's str.isspace,
// which configparser's stripping and indentation use), or 0. s is UTF-8.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Reads past the end give 0, which matches no continuation byte below, so a cut-off sequence is
  // not taken for white space.
  auto b = [&](std::size_t k) -> unsigned { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && b(1) == 0x80 &&                            // U+2000..200A, U+2028, U+2029, U+202F
      ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) {
    return 3;
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Byte length of a white-space character that ends just before s[end], or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    // The length must match exactly. For text ending in E3 80 80, lengths 1 and 2 start inside the
    // character and give 0, and 3 matches; for " a", length 2 finds a one-byte space and is
    // rejected.
    if (space_at(s, end - len) == len) return len;
  }
  return 0;
}

std::string_view lstrip(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const std::size_t n = space_at(s, b);
    if (n == 0) break;
    b += n;
  }
  return s.substr(b);
}

std::string_view rstrip(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0) {
    const std::size_t n = space_before(s, e);
    if (n == 0) break;
    e -= n;
  }
  return s.substr(0, e);
}

std::string_view strip(std::string_view s) { return rstrip(lstrip(s)); }

// Leading white-space characters (not bytes), as configparser counts indentation.
std::size_t indent_of(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) {
    const std::size_t n = space_at(s, i);
    if (n == 0) break;
    i += n;
  }
  return count;
}

// Offset of the first byte that is not part of well-formed UTF-8, if any.
std::optional<std::size_t> invalid_utf8_at(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const std::uint8_t c = p[i];
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Lead bytes C0 and C1 could only begin overlong forms, and those above F4 would exceed
    // U+10FFFF, so they fall through to the error.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else
      return i;
    if (i + len > n) return i;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms and surrogates pass the bit tests above and are caught by value: E0 80 80
    // decodes to 0, below 0x800, and ED A0 80 to U+D800.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return i;
    }
    i += len;
  }
  return std::nullopt;
}

// A property while its lines are still being collected. lines[i] came from line_numbers[i], so
// both must grow together; entry 0 is the text after the delimiter and may be empty.
struct PendingOption {
  std::string name;
  std::vector<std::string> lines;
  std::vector<std::size_t> line_numbers;
};

struct PendingSection {
  std::string name;
  std::vector<PendingOption> options;
  PendingOption* find(std::string_view key) {
    for (PendingOption& o : options) {
      if (o.name == key) return &o;
    }
    return nullptr;
  }
};

std::unexpected<ConfigError> malformed(std::string_view path, std::size_t line, std::string reason) {
  return std::unexpected(ConfigError{ConfigError::Kind::kMalformed, std::string(path), line, std::move(reason)});
}

void wipe_lines(std::vector<std::string>& lines) {
  for (std::string& l : lines) secure::wipe(l);
}

// Stores one finished option into a section, splitting a block into sub-properties.
std::expected<void, ConfigError> finish_option(PendingOption& opt, ConfigSection& out, std::string_view path) {
  std::string joined;
  for (std::size_t i = 0; i < opt.lines.size(); ++i) {
    if (i > 0) joined.push_back('\n');
    joined += opt.lines[i];
  }
  // Removes the blank lines collected after a value: "a" followed by two blank lines is joined as
  // "a\n\n" and stored as "a".
  joined.resize(rstrip(joined).size());
  // A leading newline means that the first line was empty and text followed, as in "s3 =" with
  // indented lines below. A key with nothing after it joins to "" and is stored as a plain empty
  // value.
  if (!joined.starts_with('\n')) {
    out.values[opt.name] = std::move(joined);
    return {};
  }
  secure::wipe(joined);
  ConfigProperties block;
  // Entry 0 is skipped because a block's first line is known to be empty.
  for (std::size_t i = 1; i < opt.lines.size(); ++i) {
    const std::string_view line = strip(opt.lines[i]);
    if (line.empty()) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      for (auto& [k, v] : block) secure::wipe(v);
      return malformed(path, opt.line_numbers[i], "a sub-property line without '='");
    }
    // Splits at the first "=", so the value may contain more of them. A sub-property repeated in
    // one block keeps its last value, unlike a repeated property, which is refused.
    block[std::string(strip(line.substr(0, eq)))] = std::string(strip(line.substr(eq + 1)));
  }
  out.blocks[opt.name] = std::move(block);
  return {};
}

}  // namespace

std::expected<IniSections, ConfigError> parse_ini(std::string_view text, std::string_view path) {
  // Lines end at \n, \r\n or a lone \r, as Python's text reading splits them.
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    // Takes \r\n as one line end; otherwise each such pair would add an empty line and shift the
    // line numbers.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') {
      ++end;
    }
    pos = end + 1;
  }

  if (auto bad = invalid_utf8_at(text)) {
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count_if(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(*bad),
                                                   [](char c) { return c == '\n'; }));
    return malformed(path, line, "the text is not valid UTF-8");
  }

  std::vector<PendingSection> sections;
  PendingSection defaults{"DEFAULT", {}};
  // cur is the open section and opt the property that continuation lines extend, null straight
  // after a header. Both point into vectors, so they are set again whenever an element is added.
  PendingSection* cur = nullptr;
  PendingOption* opt = nullptr;
  std::size_t indent_level = std::numeric_limits<std::size_t>::max();
  // Collected lines may be secret, so each error return from here on calls this first.
  auto wipe_all = [&] {
    for (PendingSection& s : sections) {
      for (PendingOption& o : s.options) wipe_lines(o.lines);
    }
    for (PendingOption& o : defaults.options) wipe_lines(o.lines);
  };

  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t lineno = i + 1;
    const std::string_view raw = lines[i];
    const std::string_view value = strip(raw);
    const bool comment = value.starts_with('#') || value.starts_with(';');
    if (comment || value.empty()) {
      // A blank line stays part of a value; a comment line does not.
      if (!comment && cur != nullptr && opt != nullptr) {
        // Kept because more indented text may follow; finish_option drops blank lines that turn
        // out to be at the end.
        opt->lines.emplace_back();
        opt->line_numbers.push_back(lineno);
      }
      continue;
    }
    const std::size_t indent = indent_of(raw);
    // This test comes before those for headers and properties, so a deeper line is value text
    // whatever it looks like. After a key at indent 0, "  [x]" and "  a = b" both extend that key.
    if (cur != nullptr && opt != nullptr && indent > indent_level) {
      opt->lines.emplace_back(value);
      opt->line_numbers.push_back(lineno);
      continue;
    }
    // Only a header or property line sets the level; continuation lines leave it, so they may vary
    // in depth as long as they stay deeper than the key.
    indent_level = indent;

    const std::size_t close = value.rfind(']');
    // The last "]" closes the name and text after it is ignored: "[a] x" opens "a". For "[]" the
    // bracket is at 1, so the line is no header and goes on to the property checks.
    if (value.starts_with('[') && close != std::string_view::npos && close >= 2) {
      const std::string_view name = value.substr(1, close - 1);
      opt = nullptr;
      // DEFAULT is kept apart from the real sections and may be opened more than once, since this
      // branch leaves before the duplicate check.
      if (name == "DEFAULT") {
        cur = &defaults;
        continue;
      }
      const bool seen =
          std::any_of(sections.begin(), sections.end(), [&](const PendingSection& s) { return s.name == name; });
      if (seen) {
        wipe_all();
        return malformed(path, lineno, "a section appears twice in the file");
      }
      sections.push_back({std::string(name), {}});
      cur = &sections.back();
      continue;
    }
    if (cur == nullptr) {
      wipe_all();
      return malformed(path, lineno, "a property before the first section header");
    }
    // Whichever delimiter comes first splits the line, so "a = b:c" gives the key "a" and the
    // value "b:c".
    const std::size_t delim = value.find_first_of("=:");
    if (delim == std::string_view::npos) {
      wipe_all();
      return malformed(path, lineno, "a line that is not a section header, property or comment");
    }
    std::string key(rstrip(value.substr(0, delim)));
    if (key.empty()) {
      wipe_all();
      return malformed(path, lineno, "a property without a name");
    }
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    // Compared after lower-casing, so "Region" and "region" in one section count as the same
    // property.
    if (cur->find(key) != nullptr) {
      wipe_all();
      return malformed(path, lineno, "a property appears twice in one section");
    }
    cur->options.push_back({std::move(key), {std::string(strip(value.substr(delim + 1)))}, {lineno}});
    // Taken only after the push, which may move the options in memory.
    opt = &cur->options.back();
  }

  IniSections out;
  out.reserve(sections.size());
  for (PendingSection& s : sections) {
    for (PendingOption& d : defaults.options) {
      // A section's own property wins over the default. The default is copied, not moved, because
      // later sections need it too.
      if (s.find(d.name) == nullptr) s.options.push_back(d);
    }
    ConfigSection section;
    for (PendingOption& o : s.options) {
      if (auto ok = finish_option(o, section, path); !ok) {
        wipe_all();
        return std::unexpected(ok.error());
      }
    }
    out.emplace_back(std::move(s.name), std::move(section));
  }
  // finish_option copied the text into the result, so the collected lines still hold every value
  // and are wiped on success as well.
  wipe_all();
  return out;
}

}  // namespace qv::aws
