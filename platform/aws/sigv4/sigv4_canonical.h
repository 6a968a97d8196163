// The building blocks of the SigV4 canonical request (used by the signer, exposed for tests).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/aws/sigv4/sigv4_request.h"

namespace qv::aws {

// Encoded name=value pairs sorted by name, then value, joined by '&'.
std::string canonical_query(const std::vector<QueryParam>& params);
void append_canonical_query(std::string& out, const std::vector<QueryParam>& params);

// Trimmed, runs of spaces and tabs collapsed to one space.
std::string canonical_header_value(std::string_view value);
void append_canonical_header_value(std::string& out, std::string_view value);

struct CanonicalHeaders {
  std::string block;           // "name:value\n" per header, sorted by name
  std::string signed_headers;  // "a;b;c"
};

// Lower-cases names, merges repeated names with ',' in request order, sorts.
CanonicalHeaders canonical_headers(const std::vector<HttpHeader>& headers);

// A header borrowed for one signing, its name in any case.
struct HeaderRef {
  std::string_view name;
  std::string_view value;
};

// By lower-cased name; headers of the same name keep their order.
void sort_header_refs(std::span<HeaderRef> headers);
// From sorted headers: the lower-cased names, each once, joined by ';'.
std::string signed_header_names(std::span<const HeaderRef> sorted);
// From sorted headers: the block of canonical_headers.
void append_canonical_header_block(std::string& out, std::span<const HeaderRef> sorted);

// ASCII only: header names are ASCII, and the locale must not matter.
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// "YYYYMMDDTHHMMSSZ"
std::string amz_date(std::chrono::sys_seconds time);

// The same in a buffer of its own, for the signer.
struct AmzDate {
  std::array<char, 32> text{};
  std::size_t size = 0;
  std::string_view view() const { return {text.data(), size}; }
};
AmzDate format_amz_date(std::chrono::sys_seconds time);

}  // namespace qv::aws
