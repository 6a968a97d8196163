// The JSON forms of grants sent to the front end, written compactly.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/transfer/grants/grants.h"

namespace qv::json {
class StreamWriter;
}

namespace qv::transfer {

// {"grantId":..,"path":..,"isDir":..,"size":..,"access":..}
void write_grant_json(json::StreamWriter& w, const Grant& grant);
std::string grant_json(const Grant& grant);
// [grant,grant,...]
void write_grant_list_json(json::StreamWriter& w, std::span<const Grant> grants);
std::string grant_list_json(std::span<const Grant> grants);
// null, or the grant.
std::string picked_grant_to_value(const std::optional<Grant>& grant);

}  // namespace qv::transfer
