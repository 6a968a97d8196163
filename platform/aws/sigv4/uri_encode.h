// URI encoding as request signing defines it.
#pragma once

#include <string>
#include <string_view>

namespace qv::aws {

// Percent-encodes every byte except A-Z a-z 0-9 - . _ ~ (upper-case hex).
// With keep_slash, '/' is also left as it is (for paths).
std::string uri_encode(std::string_view bytes, bool keep_slash);
// The same, appended to out.
void uri_encode_append(std::string& out, std::string_view bytes, bool keep_slash);
// Whether uri_encode would return the bytes unchanged.
bool uri_encode_keeps(std::string_view bytes, bool keep_slash);

// Removes "." and ".." segments and empty segments ("//"); keeps a leading
// and a trailing '/'. An empty path becomes "/".
std::string normalize_uri_path(std::string_view path);

}  // namespace qv::aws
