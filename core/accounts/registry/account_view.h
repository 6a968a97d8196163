// The one shape in which an account reaches the front end, and its JSON writers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/model/account_types.h"
#include "core/errors/core_error.h"

namespace qv::accounts {

struct AccountContext;

// A snapshot: owns copies of everything it shows.
struct AccountView {
  std::string account_context_id;
  std::string display_name;
  CredentialSource source = CredentialSource::AccessKey;
  AccountStatus status = AccountStatus::Disconnected;
  std::optional<std::string> account_id;
  std::optional<std::string> principal_arn;
  std::optional<std::string> region;
  std::optional<EndpointConfig> endpoint;
  std::optional<std::int64_t> credentials_expire_at;
  std::optional<std::int64_t> last_connected_at;
  bool plaintext_on_disk = false;
  bool session_only = false;
  std::vector<ManualLocation> locations;
  bool operator==(const AccountView&) const = default;
};

std::string_view credential_source_name(CredentialSource source);
std::string_view account_status_name(AccountStatus status);

// Under the registry's lock; reads the pin under its own lock.
AccountView build_account_view(const AccountContext& context);

// Appends the view's JSON object, keys in their fixed order, absent values as null.
std::expected<void, CoreError> serialize_account_view(const AccountView& view, std::string& out);
// The reply text of a command that answers with one view.
std::expected<std::string, CoreError> account_view_to_value(AccountView view);
// Appends the JSON array of a location list ("[]" when empty).
void serialize_location_view(const std::vector<ManualLocation>& locations, std::string& out);
// The reply of accounts_list: "[", the views separated by ",", "]".
std::expected<std::string, CoreError> account_views_to_value(std::vector<AccountView> views);

// Redacted "bucket/prefix" of each location, for log events.
std::vector<std::string> location_log_labels(const std::vector<ManualLocation>& locations);

}  // namespace qv::accounts
