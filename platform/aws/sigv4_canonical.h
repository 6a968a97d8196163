// The building blocks of the SigV4 canonical request (used by the signer, exposed for tests).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/aws/sigv4_request.h"

namespace qv::aws {

// Encoded name=value pairs sorted by name, then value, joined by '&'.
std::string canonical_query(const std::vector<QueryParam>& params);

// Trimmed, runs of spaces and tabs collapsed to one space.
std::string canonical_header_value(std::string_view value);

struct CanonicalHeaders {
  std::string block;           // "name:value\n" per header, sorted by name
  std::string signed_headers;  // "a;b;c"
};

// Lower-cases names, merges repeated names with ',' in request order, sorts.
CanonicalHeaders canonical_headers(const std::vector<HttpHeader>& headers);

// "YYYYMMDDTHHMMSSZ"
std::string amz_date(std::chrono::sys_seconds time);

}  // namespace qv::aws
