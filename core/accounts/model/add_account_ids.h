// Ids the account code issues: random version-4 UUIDs.
#pragma once

#include <string>

namespace qv::accounts {

// 8-4-4-4-12 lower-case hexadecimal digits.
std::string random_uuid_v4();
// "acct-" and a random UUID.
std::string new_account_context_id();

}  // namespace qv::accounts
