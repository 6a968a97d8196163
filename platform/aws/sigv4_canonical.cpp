/*
 * Turns query, headers and time into the one spelling that both sides of a signature must
 * reproduce byte for byte. Sorting and merging happen after encoding or lower-casing, so the
 * caller's order and letter case don't leak into the result, except that repeated headers keep
 * their request order.
 */
#include "platform/aws/sigv4_canonical.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/aws/uri_encode.h"

namespace qv::aws {

std::string canonical_query(const std::vector<QueryParam>& params) {
  std::vector<std::pair<std::string, std::string>> encoded;
  encoded.reserve(params.size());
  for (const QueryParam& p : params) {
    encoded.emplace_back(uri_encode(p.name, false), uri_encode(p.value, false));
  }
  // Sorted in encoded form: a raw 0xC3 byte comes after 'z', but its "%C3" comes before 'a'.
  // Comparing pairs also puts "a" before "a-", which the joined text would reverse, as '-' is
  // below '='.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out.push_back('&');
    out += name;
    out.push_back('=');
    out += value;
  }
  return out;
}

std::string canonical_header_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  bool pending_space = false;
  for (char c : value) {
    if (c == ' ' || c == '\t') {
      // Leading blanks find out empty and are dropped; trailing ones stay pending and are never
      // written.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.push_back(c);
  }
  return out;
}

CanonicalHeaders canonical_headers(const std::vector<HttpHeader>& headers) {
  std::map<std::string, std::string> merged;
  for (const HttpHeader& h : headers) {
    std::string name = h.name;
    for (char& c : name) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    auto [it, fresh] = merged.try_emplace(std::move(name));
    // Tests for a repeated name, not an empty value, so an empty first value still gives ",2".
    if (!fresh) it->second.push_back(',');
    it->second += canonical_header_value(h.value);
  }
  CanonicalHeaders out;
  for (const auto& [name, value] : merged) {
    out.block += name + ":" + value + "\n";
    if (!out.signed_headers.empty()) out.signed_headers.push_back(';');
    out.signed_headers += name;
  }
  return out;
}

std::string amz_date(std::chrono::sys_seconds time) {
  using namespace std::chrono;
  // floor rounds down even before 1970, so the time of day is never negative. 86399 s gives
  // "19700101T235959Z".
  const auto day = floor<days>(time);
  const year_month_day ymd{day};
  const hh_mm_ss hms{time - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

}  // namespace qv::aws
