#include "platform/url/form_urlencoded.h"

#include "platform/url/percent_encode.h"

namespace qv::url {

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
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
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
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
