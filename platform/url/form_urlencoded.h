// The application/x-www-form-urlencoded serializer and parser, and appending pairs to a URL's query.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/url/url.h"

namespace qv::url {

using FormPair = std::pair<std::string, std::string>;

// Letters, digits and *-._ stay; a space becomes "+"; every other byte is "%XX".
std::string form_urlencode(std::string_view text);
// "name=value" pairs joined by "&".
std::string form_urlencode(const std::vector<FormPair>& pairs);

// The parser: pairs split at "&" (empty pieces skipped), name and value at the first "=", "+"
// read as a space, then percent-decoded. The results are bytes: callers that need text replace
// invalid UTF-8 themselves.
std::vector<FormPair> form_urldecode(std::string_view input);

// Appends the pairs after any query the URL already has ("&" between), keeping its fragment.
void append_query_pairs(Url& url, const std::vector<FormPair>& pairs);

}  // namespace qv::url
