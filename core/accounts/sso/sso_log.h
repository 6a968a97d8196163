// The log target of every sign-in record.
#pragma once

#include <string_view>

namespace qv::accounts {

inline constexpr std::string_view kSsoLogTarget = "quorvane_core::accounts::sso";

}  // namespace qv::accounts
