/*
 * Writes the query, headers and timestamp in the exact form that SigV4 hashes, where one differing
 * byte gives another signature. The append functions write into a caller's string, so a request
 * can be built in one buffer. Headers need an order of calls: sort_header_refs comes first, since
 * the name list and the header block find repeated names by comparing neighbours. Header
 * references and encoded parameters are views, so what they point into has to stay unchanged until
 * the output is written.
 */
#include "platform/aws/sigv4/sigv4_canonical.h"

#include <algorithm>
#include <cstdio>

#include "platform/aws/sigv4/small_vector.h"
#include "platform/aws/sigv4/uri_encode.h"

namespace qv::aws {
namespace {

// Byte order of the lower-cased names, as std::string compares them.
bool lower_name_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(ascii_lower(a[i]));
    const auto y = static_cast<unsigned char>(ascii_lower(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Copies s first and then lowers just the new part, from `at` on, leaving what out already held.
void append_lower(std::string& out, std::string_view s) {
  const std::size_t at = out.size();
  out.append(s);
  char* p = out.data() + at;
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = ascii_lower(p[i]);
}

// The views start on the caller's parameter and move to the encoded buffer when a flag says the
// text needs encoding.
struct EncodedParam {
  std::string_view name;
  std::string_view value;
  bool encode_name = false;
  bool encode_value = false;
};

}  // namespace

std::string canonical_query(const std::vector<QueryParam>& params) {
  std::string out;
  append_canonical_query(out, params);
  return out;
}

void append_canonical_query(std::string& out, const std::vector<QueryParam>& params) {
  if (params.empty()) return;
  // Parameters that need no encoding are used as they are; the others are
  // encoded into one buffer reserved for the worst case, so views into it stay valid.
  SmallVector<EncodedParam, 8> items;
  std::size_t worst = 0;
  for (const QueryParam& p : params) {
    EncodedParam e{p.name, p.value, !uri_encode_keeps(p.name, false), !uri_encode_keeps(p.value, false)};
    // One byte becomes at most three, as ' ' becomes "%20".
    worst += (e.encode_name ? 3 * p.name.size() : 0) + (e.encode_value ? 3 * p.value.size() : 0);
    items.push_back(e);
  }
  const std::span<EncodedParam> sorted = items.items();
  std::string encoded;
  if (worst > 0) {
    encoded.reserve(worst);
    auto encode = [&encoded](std::string_view& text) {
      const std::size_t at = encoded.size();
      uri_encode_append(encoded, text, false);
      // Valid only because the reserve above rules out a reallocation; growing the string would
      // leave earlier views dangling.
      text = std::string_view(encoded).substr(at);
    };
    for (EncodedParam& e : sorted) {
      if (e.encode_name) encode(e.name);
      if (e.encode_value) encode(e.value);
    }
  }
  // Sorting has to follow encoding, since '%' is below letters and digits: raw "{" comes after
  // "z", but encoded as "%7B" it comes before.
  std::sort(sorted.begin(), sorted.end(), [](const EncodedParam& a, const EncodedParam& b) {
    return a.name != b.name ? a.name < b.name : a.value < b.value;
  });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out.push_back('&');
    out.append(sorted[i].name);
    // The '=' is written for an empty value too, so a bare "acl" is signed as "acl=".
    out.push_back('=');
    out.append(sorted[i].value);
  }
}

std::string canonical_header_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  append_canonical_header_value(out, value);
  return out;
}

void append_canonical_header_value(std::string& out, std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t i = 0;
  bool first = true;
  while (true) {
    while (i < value.size() && blank(value[i])) ++i;
    // Blanks at the end reach this return without output, because a space is written just before a
    // following word: " a \t b " gives "a b".
    if (i == value.size()) return;
    std::size_t end = i;
    while (end < value.size() && !blank(value[end])) ++end;
    if (!first) out.push_back(' ');
    out.append(value.substr(i, end - i));
    first = false;
    i = end;
  }
}

void sort_header_refs(std::span<HeaderRef> headers) {
  // Insertion keeps equal names in order without the buffer a stable sort
  // allocates; a request has few headers.
  const auto less = [](const HeaderRef& a, const HeaderRef& b) { return lower_name_less(a.name, b.name); };
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    // upper_bound finds the place after names that are equal, and the rotate moves the header
    // there from just past the sorted part.
    std::rotate(std::upper_bound(headers.begin(), it, *it, less), it, it + 1);
  }
}

std::string signed_header_names(std::span<const HeaderRef> sorted) {
  std::string out;
  std::size_t size = 0;
  for (const HeaderRef& h : sorted) size += h.name.size() + 1;
  out.reserve(size);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0 && ascii_iequals(sorted[i].name, sorted[i - 1].name)) continue;
    if (!out.empty()) out.push_back(';');
    append_lower(out, sorted[i].name);
  }
  return out;
}

// For "X-A: 1" followed by "x-a: 2" the first pass writes "x-a:1\n"; the second turns that newline
// into a comma and ends up with "x-a:1,2\n".
void append_canonical_header_block(std::string& out, std::span<const HeaderRef> sorted) {
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const bool repeated = i > 0 && ascii_iequals(sorted[i].name, sorted[i - 1].name);
    if (repeated) {
      out.back() = ',';  // the '\n' that ended the previous value of this name
    } else {
      append_lower(out, sorted[i].name);
      out.push_back(':');
    }
    append_canonical_header_value(out, sorted[i].value);
    out.push_back('\n');
  }
}

CanonicalHeaders canonical_headers(const std::vector<HttpHeader>& headers) {
  std::vector<HeaderRef> refs;
  refs.reserve(headers.size());
  for (const HttpHeader& h : headers) refs.push_back({h.name, h.value});
  sort_header_refs(refs);
  CanonicalHeaders out;
  append_canonical_header_block(out.block, refs);
  out.signed_headers = signed_header_names(refs);
  return out;
}

std::string amz_date(std::chrono::sys_seconds time) { return std::string(format_amz_date(time).view()); }

AmzDate format_amz_date(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  // floor rounds down before 1970 as well, so the time of day left over is never negative.
  const auto day = floor<days>(time);
  const year_month_day ymd{day};
  const hh_mm_ss hms{time - day};
  const int year = static_cast<int>(ymd.year());
  AmzDate out;
  if (year < 0 || year > 9999) {
    const int n = std::snprintf(out.text.data(), out.text.size(), "%04d%02u%02uT%02d%02d%02dZ", year,
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                                static_cast<int>(hms.seconds().count()));
    out.size = static_cast<std::size_t>(std::max(n, 0));
    return out;
  }
  // The common case without printf, which shows in signing profiles.
  char* p = out.text.data();
  // Fills from the last digit back, so 7 in two digits is "07"; the year check above ensures that
  // four digits are enough.
  const auto put = [&p](unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i) {
      p[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    p += digits;
  };
  put(static_cast<unsigned>(year), 4);
  put(static_cast<unsigned>(ymd.month()), 2);
  put(static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  put(static_cast<unsigned>(hms.hours().count()), 2);
  put(static_cast<unsigned>(hms.minutes().count()), 2);
  put(static_cast<unsigned>(hms.seconds().count()), 2);
  *p++ = 'Z';
  out.size = static_cast<std::size_t>(p - out.text.data());
  return out;
}

}  // namespace qv::aws
