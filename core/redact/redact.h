// Keeps secrets out of log records and of texts shown to the user.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/json/writer.h"

namespace qv {

// A copy of `text` in which everything that looks like a secret (access key ids, secret keys,
// tokens, passwords, presigned-URL signatures, long opaque runs) is replaced by "<redacted>".
std::string redact_secrets(std::string_view text);

// `redact_secrets`, then cut to at most 160 Unicode scalar values followed by "…".
std::string redact_excerpt(std::string_view text);

// The first `most` keys of a map keyed by object key, as a JSON array of their excerpts: the
// sample a log record of a plan carries.
template <typename KeyedMap>
std::string redacted_key_sample(const KeyedMap& objects, std::size_t most) {
  std::string out = "[";
  std::size_t n = 0;
  for (auto it = objects.begin(); it != objects.end() && n < most; ++it, ++n) {
    if (n > 0) out += ", ";
    json::append_json_string(out, redact_excerpt(it->first));
  }
  out += ']';
  return out;
}

}  // namespace qv
