/*
 * Converts between name/value pairs and the text of a form or query string. Encoding sends each
 * name and value through the percent encoder one space-free stretch at a time. Decoding cuts at
 * the separators first and undoes escapes last, so an escaped "&" or "=" inside a value cannot
 * split it.
 */
#include "platform/url/form_urlencoded.h"

#include "platform/url/percent_encode.h"

namespace qv::url {

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  // Runs one step past the end so that the same branch flushes the last stretch: "a b" gives "a",
  // "+", then "b" at i == 3.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ' ') {
      percent_encode_append(out, text.substr(start, i - start), EncodeSet::kFormUrlencoded);
      if (i < text.size()) out += '+';
      start = i + 1;
    }
  }
  return out;
}

std::string form_urlencode(const std::vector<FormPair>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even an empty pair writes "=", so out is non-empty after the first pair and no separator is
    // lost.
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

namespace {

std::string form_decode_piece(std::string_view piece) {
  std::string spaced(piece);
  for (char& c : spaced) {
    // Must come before percent-decoding: "%2B" is still escaped here and so ends up as a plus, not
    // a space.
    if (c == '+') c = ' ';
  }
  return percent_decode(spaced);
}

}  // namespace

std::vector<FormPair> form_urldecode(std::string_view input) {
  std::vector<FormPair> out;
  while (!input.empty()) {
    const std::size_t amp = input.find('&');
    const std::string_view piece = input.substr(0, amp);
    input = amp == std::string_view::npos ? std::string_view() : input.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    out.emplace_back(form_decode_piece(name), form_decode_piece(value));
  }
  return out;
}

void append_query_pairs(Url& url, const std::vector<FormPair>& pairs) {
  if (pairs.empty()) return;
  std::string query = url.query().value_or(std::string());
  if (!query.empty()) query += '&';
  query += form_urlencode(pairs);
  // Every byte here is outside the query percent-encode set, so the setter keeps it as is;
  // the leading "?" is the one the setter strips, so a query that starts with "?" survives.
  url.set_search("?" + query);
}

}  // namespace qv::url
