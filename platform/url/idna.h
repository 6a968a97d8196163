// Domain to ASCII (UTS #46, non-transitional, as the URL Standard configures it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::url {

// `domain` is UTF-8. Empty optional when IDNA refuses it or the result is empty.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace qv::url
