// The shared AWS profiles as the accounts code sees them: reading, summaries for the front end,
// the rules for backing a Profile account, its provider, and the plain-key test.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/accounts/registry/profiles_choice.h"
#include "core/errors/core_error.h"
#include "platform/aws/config/shared_config.h"
#include "platform/aws/credentials/credentials_environment.h"
#include "platform/aws/credentials/credentials_provider.h"

namespace qv::accounts {

enum class ProfileKind { Static, AssumeRole, CredentialProcess, Sso, Other };
std::string_view profile_kind_name(ProfileKind kind);

struct ProfileSummary {
  std::string name;
  ProfileKind kind = ProfileKind::Other;
  std::optional<std::string> region;  // raw values; none only when the key is absent
  std::optional<std::string> sso_session;
  std::optional<std::string> role_arn;
  bool requires_mfa = false;
  bool operator==(const ProfileSummary&) const = default;
};

// Reads the files of `choice` again on every call. None: profile files are turned off. A file
// that cannot be read or parsed is logged and refused with InvalidInput "profileName".
std::expected<std::optional<aws::SharedConfig>, CoreError> read_aws_profiles(const ProfileFilesChoice& choice);

std::optional<ProfileSummary> summarize_profile(const aws::SharedConfig& profiles, std::string_view name);

// The profile's region when it is a valid AWS region name: the region of a Profile account
// that has none of its own.
std::optional<std::string> valid_profile_region(const aws::SharedConfig& profiles, std::string_view name);

// Whether the profile can back a Profile account; refusals name "profileName".
std::expected<void, CoreError> check_profile_usable(const aws::SharedConfig& profiles, std::string_view name);

// The AWS client's provider for the named profile, as a new handle.
std::expected<aws::SharedCredentialsProvider, CoreError> build_profile_provider(std::string_view name,
                                                                                std::optional<std::string> region,
                                                                                const ProfileFilesChoice& choice,
                                                                                aws::ProviderEnvironment environment);

// A non-blank aws_access_key_id and no role_arn key at all.
bool profile_has_plain_keys(const aws::SharedConfig& profiles, std::string_view name);

// The names of every profile that keeps plain keys; empty (after a WARN) when the files
// cannot be read. For the plaintextOnDisk flag of Profile accounts.
std::vector<std::string> plaintext_profile_names(const ProfileFilesChoice& choice);

// The reply of accounts_list_profiles: the summaries sorted by name, "[]" without profiles.
std::expected<std::string, CoreError> list_profiles_value(const ProfileFilesChoice& choice);

// Appends one summary's JSON object, keys in their fixed order.
void serialize_profile_summary(const ProfileSummary& summary, std::string& out);

}  // namespace qv::accounts
