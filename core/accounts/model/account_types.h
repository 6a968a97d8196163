// The records every part of the account subsystem shares.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::accounts {

enum class AccountStatus { Disconnected, Connected, NeedsInteraction, Expired, Error };
enum class CredentialSource { Profile, AccessKey, AssumeRole, Sso, Environment };

struct EndpointConfig {
  std::string url;
  bool force_path_style = false;
  bool operator==(const EndpointConfig&) const = default;
};

struct ManualLocation {
  // set_manual_locations keeps these unique within an account; a new location gets a random UUID.
  std::string location_id;
  std::string bucket;
  // set_manual_locations stores it empty or with a closing slash, and without a leading one.
  std::string prefix;
  std::optional<std::string> region;
  bool operator==(const ManualLocation&) const = default;
};

struct ProfileSource {
  std::string profile_name;
  bool operator==(const ProfileSource&) const = default;
};
// Holds no key: the secret sits in the credential store under the account's context id.
struct AccessKeySource {
  bool operator==(const AccessKeySource&) const = default;
};
struct AssumeRoleSource {
  std::string source_account_context_id;
  std::string role_arn;
  std::string role_session_name;
  std::uint32_t duration_seconds = 0;
  // Only records that an external id exists. remove_account_context uses it to decide whether a
  // stored secret must be deleted.
  bool has_external_id = false;
  std::optional<std::string> mfa_serial;
  bool operator==(const AssumeRoleSource&) const = default;
};
struct SsoSource {
  // Also identifies the stored session, which accounts with the same start URL share.
  std::string start_url;
  std::string sso_region;
  std::string account_id;
  std::string role_name;
  bool operator==(const SsoSource&) const = default;
};
struct EnvironmentSource {
  bool operator==(const EnvironmentSource&) const = default;
};

// Alternatives in the order of `CredentialSource`.
using SourceDef = std::variant<ProfileSource, AccessKeySource, AssumeRoleSource, SsoSource, EnvironmentSource>;

// Casts the variant index, so SsoSource at index 3 becomes Sso. A new source must take the same
// position in the enum and the variant, or sources will be reported as the wrong kind.
inline CredentialSource credential_source(const SourceDef& source) {
  return static_cast<CredentialSource>(source.index());
}

struct AccountDef {
  std::string id;
  std::string display_name;
  std::optional<std::string> region;
  // When empty, the account uses AWS itself and its locations must follow the AWS bucket naming
  // rules.
  std::optional<EndpointConfig> endpoint;
  std::vector<ManualLocation> locations;
  std::optional<std::string> confirmed_account_id;
  std::optional<std::int64_t> last_connected_at;
  SourceDef source;
  bool operator==(const AccountDef&) const = default;
};

struct PinState {
  std::optional<std::string> account_id;
  bool poisoned = false;
};

// The AWS account an account context is tied to, shared by reference with its providers and
// its directory entry.
struct AccountPinData {
  std::mutex mutex;
  PinState state;
};
using AccountPin = std::shared_ptr<AccountPinData>;

std::optional<std::string> pinned_account_id(const AccountPin& pin);

}  // namespace qv::accounts
