#pragma once

#include <expected>
#include <string_view>

#include "core/errors/core_error.h"

namespace qv::accounts {

// The check a stored custom endpoint passes every time it is used: https, or plain http only
// to localhost, 127.0.0.1 or ::1; a host; no user info; no spaces, backslashes or controls.
std::expected<void, CoreError> check_endpoint_url(std::string_view url);

}  // namespace qv::accounts
