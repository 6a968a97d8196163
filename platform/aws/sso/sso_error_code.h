// The error code of a restJson1 answer (IAM Identity Center OIDC and portal).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qv::aws {

// From the x-amzn-ErrorType header, else the body's "__type" (or "code"), with any ":…"
// suffix and "…#" prefix removed: "aws.protocols#SlowDownException:http://…" is
// "SlowDownException".
std::optional<std::string> rest_json_error_code(std::optional<std::string_view> error_type_header,
                                                std::string_view body);

// The suffix and prefix rule alone.
std::string normalize_rest_json_error_code(std::string_view raw);

}  // namespace qv::aws
