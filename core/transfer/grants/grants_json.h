// The JSON forms of grants sent to the front end, written compactly.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/transfer/grants/grants.h"

namespace qv::transfer {

// {"grantId":..,"path":..,"isDir":..,"size":..,"access":..}
void append_grant_json(std::string& out, const Grant& grant);
std::string grant_json(const Grant& grant);
// [grant,grant,...]
void append_grant_list_json(std::string& out, std::span<const Grant> grants);
std::string grant_list_json(std::span<const Grant> grants);
// null, or the grant.
std::string picked_grant_to_value(const std::optional<Grant>& grant);

}  // namespace qv::transfer
