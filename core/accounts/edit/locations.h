// Manual bucket locations: the whole list of an account, checked entry by entry and replaced.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json/value.h"
#include "core/accounts/model/account_types.h"
#include "core/errors/core_error.h"

namespace qv::accounts {

class AccountManager;

struct ManualLocationInput {
  std::optional<std::string> location_id;  // none for a new location
  std::string bucket;
  std::string prefix;
  std::optional<std::string> region;
};

struct SetLocationsRequest {
  std::string account_context_id;
  std::vector<ManualLocationInput> locations;
};

std::expected<SetLocationsRequest, json::ReadError> read_set_locations_request(const json::Value& value,
                                                                               const std::string& path);

// Checks every entry (the first refusal wins and changes nothing), replaces the account's list
// and saves. A failed save leaves the new list in memory.
boost::asio::awaitable<std::expected<std::vector<ManualLocation>, CoreError>> set_manual_locations(
    std::shared_ptr<AccountManager> manager, std::string account_context_id,
    std::vector<ManualLocationInput> locations);

// Four dot-separated decimal numbers from 0 to 255, each one to three digits.
bool looks_like_ipv4(std::string_view name);

}  // namespace qv::accounts
