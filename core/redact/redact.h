// Keeps secrets out of log records and of texts shown to the user.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// A copy of `text` in which everything that looks like a secret (access key ids, secret keys,
// tokens, passwords, presigned-URL signatures, long opaque runs) is replaced by "<redacted>".
std::string redact_secrets(std::string_view text);

// `redact_secrets`, then cut to at most 160 Unicode scalar values followed by "…".
std::string redact_excerpt(std::string_view text);

}  // namespace qv
