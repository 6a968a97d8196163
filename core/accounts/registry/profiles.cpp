/*
 * Reads the shared AWS config files and works out what each profile is, whether it can be used and
 * which ones hold keys in plain text. read_aws_profiles is the common way in; when reading is
 * disabled it succeeds with no config, so its callers must test for that before they dereference.
 * The functions that take a SharedConfig work on one already loaded, and nothing is kept here
 * between calls. Decisions mostly go through is_set, which treats a blank value as absent, while
 * raw passes values on as written.
 */
#include "core/accounts/registry/profiles.h"

#include <cstdlib>

#include "base/json/stream_writer.h"
#include "base/text/unicode_space.h"
#include "core/accounts/model/credentials_error.h"
#include "core/accounts/model/validators.h"
#include "core/log/log.h"
#include "platform/aws/credentials/credentials_profile.h"

namespace qv::accounts {
namespace {

constexpr std::string_view kProfilesTarget = "quorvane_core::accounts::profiles";
constexpr std::string_view kManagerTarget = "quorvane_core::accounts::manager";
constexpr const char* kDisabled = "Reading AWS profiles is disabled in this session.";

// Copies the name because a string_view need not end in a null character, and the value because
// getenv's pointer can go stale once the environment changes. A variable set to nothing gives an
// empty string, not nullopt.
std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// Any kind but Paths gets the standard files; read_aws_profiles turns Disabled away before calling
// this.
aws::SharedConfigFiles files_of(const ProfileFilesChoice& choice) {
  if (choice.kind == ProfileFilesChoice::Kind::Paths) return {choice.config_file, choice.credentials_file};
  return aws::standard_config_files(process_env);
}

// Present and not blank once Unicode white space is trimmed from both ends.
bool is_set(const aws::ConfigSection& profile, std::string_view key) {
  const std::string* value = profile.get(key);
  return value && !trim_unicode_space(*value).empty();
}

// Keeps a blank value, unlike is_set, so a summary can carry a blank role_arn although its kind is
// not AssumeRole.
std::optional<std::string> raw(const aws::ConfigSection& profile, std::string_view key) {
  const std::string* value = profile.get(key);
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

// These names go into the JSON of a profile summary. Without a default case, compilers can warn
// when a new kind is not handled.
std::string_view profile_kind_name(ProfileKind kind) {
  switch (kind) {
    case ProfileKind::Static:
      return "Static";
    case ProfileKind::AssumeRole:
      return "AssumeRole";
    case ProfileKind::CredentialProcess:
      return "CredentialProcess";
    case ProfileKind::Sso:
      return "Sso";
    case ProfileKind::Other:
      break;
  }
  return "Other";
}

std::expected<std::optional<aws::SharedConfig>, CoreError> read_aws_profiles(const ProfileFilesChoice& choice) {
  if (choice.kind == ProfileFilesChoice::Kind::Disabled) return std::optional<aws::SharedConfig>();
  auto loaded = aws::load_shared_config(files_of(choice));
  if (!loaded) {
    QV_WARN(kProfilesTarget, "could not read the shared AWS config files",
            log::field("error", loaded.error().to_string()));
    // The loader's own description goes to the log; the caller gets a fixed message tied to the
    // profileName input.
    return std::unexpected(
        CoreError::invalid_input("profileName", "The AWS config files could not be read. Check ~/.aws/config."));
  }
  return std::optional<aws::SharedConfig>(std::move(*loaded));
}

// The first match decides the kind: role_arn, then SSO, then credential_process, then an access
// key. A profile with both role_arn and sso_session is therefore AssumeRole, though its summary
// still shows the session. If nothing matches, kind keeps its default.
std::optional<ProfileSummary> summarize_profile(const aws::SharedConfig& profiles, std::string_view name) {
  const aws::ConfigSection* profile = profiles.profile(name);
  if (!profile) return std::nullopt;
  ProfileSummary summary;
  summary.name = std::string(name);
  if (is_set(*profile, "role_arn")) {
    summary.kind = ProfileKind::AssumeRole;
  } else if (is_set(*profile, "sso_session") || is_set(*profile, "sso_start_url")) {
    summary.kind = ProfileKind::Sso;
  } else if (is_set(*profile, "credential_process")) {
    summary.kind = ProfileKind::CredentialProcess;
  } else if (is_set(*profile, "aws_access_key_id")) {
    summary.kind = ProfileKind::Static;
  }
  summary.region = raw(*profile, "region");
  summary.sso_session = raw(*profile, "sso_session");
  summary.role_arn = raw(*profile, "role_arn");
  // Independent of the kind: mfa_serial without role_arn also sets this, whereas
  // check_profile_usable refuses a profile only when both are set.
  summary.requires_mfa = is_set(*profile, "mfa_serial");
  return summary;
}

// An unknown profile, a missing region and one that fails validation all give nullopt, so callers
// cannot tell these cases apart.
std::optional<std::string> valid_profile_region(const aws::SharedConfig& profiles, std::string_view name) {
  auto summary = summarize_profile(profiles, name);
  if (!summary || !summary->region || !validate_aws_region(*summary->region)) return std::nullopt;
  return summary->region;
}

// Looks only for the faults that can be read off the profile's own keys. A profile without
// role_arn passes as soon as it exists, and problems in resolving its credentials surface later,
// in build_profile_provider.
std::expected<void, CoreError> check_profile_usable(const aws::SharedConfig& profiles, std::string_view name) {
  const std::string quoted = "\"" + std::string(name) + "\"";
  const aws::ConfigSection* profile = profiles.profile(name);
  if (!profile) {
    return std::unexpected(
        CoreError::invalid_input("profileName", "No profile named " + quoted + " is configured in ~/.aws."));
  }
  const bool role = is_set(*profile, "role_arn");
  // Comes before the test for a source, so a role that has mfa_serial and lacks a source gets the
  // advice about MFA.
  if (role && is_set(*profile, "mfa_serial")) {
    return std::unexpected(CoreError::invalid_input(
        "profileName", "Profile " + quoted +
                           " needs an MFA code. Add the base profile, then add an assume-role account on top of it so "
                           "Quorvane can prompt for the code."));
  }
  // Any one of the three is enough. Only its presence is tested: the profile that source_profile
  // names is not looked up here.
  if (role && !is_set(*profile, "source_profile") && !is_set(*profile, "sso_session") &&
      !is_set(*profile, "credential_process")) {
    return std::unexpected(CoreError::invalid_input(
        "profileName", "Profile " + quoted +
                           " has role_arn but no source_profile, sso_session or credential_process, so its "
                           "credentials cannot be resolved."));
  }
  return {};
}

std::expected<aws::SharedCredentialsProvider, CoreError> build_profile_provider(std::string_view name,
                                                                                std::optional<std::string> region,
                                                                                const ProfileFilesChoice& choice,
                                                                                aws::ProviderEnvironment environment) {
  // Has to come first. For Disabled, read_aws_profiles returns success holding an empty optional,
  // and the double dereference below would then read a config that is not there.
  if (choice.kind == ProfileFilesChoice::Kind::Disabled)
    return std::unexpected(CoreError::invalid_input("profileName", kDisabled));
  auto profiles = read_aws_profiles(choice);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  auto provider = aws::profile_credentials_provider(**profiles, name, std::move(region), std::move(environment));
  if (!provider) return std::unexpected(credentials_error_to_core_error(provider.error()));
  return aws::SharedCredentialsProvider(std::move(*provider));
}

// role_arn is tested for presence, not with is_set, so even a blank one keeps the profile from
// counting here. The access key must be more than blank.
bool profile_has_plain_keys(const aws::SharedConfig& profiles, std::string_view name) {
  const aws::ConfigSection* profile = profiles.profile(name);
  return profile && is_set(*profile, "aws_access_key_id") && profile->get("role_arn") == nullptr;
}

// Never fails: unreadable files, disabled reading and a config without such profiles all give an
// empty list, so an empty result does not prove that no plain keys exist.
std::vector<std::string> plaintext_profile_names(const ProfileFilesChoice& choice) {
  std::vector<std::string> names;
  auto profiles = read_aws_profiles(choice);
  if (!profiles) {
    QV_WARN(kManagerTarget, "could not inspect the AWS profiles",
            log::field("kind", core_error_kind_name(profiles.error().kind())));
    return names;
  }
  if (!*profiles) return names;
  for (const auto& [name, section] : (*profiles)->profiles) {
    if (profile_has_plain_keys(**profiles, name)) names.push_back(name);
  }
  return names;
}

namespace {

// Shared by the single summary and the list, so both have the same members in the same order. It
// writes into a StreamWriter the caller owns, which lets list_profiles_value place the objects
// inside its array.
void write_profile_summary(json::StreamWriter& w, const ProfileSummary& summary) {
  w.begin_object()
      .member("name", summary.name)
      .key("kind")
      .enumeration(summary.kind, profile_kind_name)
      .member("region", summary.region)
      .member("ssoSession", summary.sso_session)
      .member("roleArn", summary.role_arn)
      .member("requiresMfa", summary.requires_mfa)
      .end_object();
}

}  // namespace

void serialize_profile_summary(const ProfileSummary& summary, std::string& out) {
  json::StreamWriter w(out);
  write_profile_summary(w, summary);
}

// Disabled reading answers "[]" here, whereas build_profile_provider treats it as an error. Files
// that cannot be read are an error in both.
std::expected<std::string, CoreError> list_profiles_value(const ProfileFilesChoice& choice) {
  auto profiles = read_aws_profiles(choice);
  if (!profiles) return std::unexpected(std::move(profiles.error()));
  std::string out;
  json::StreamWriter w(out);
  w.begin_array();
  if (*profiles) {
    // profile_names() is sorted by bytes, so "B" comes before "a".
    for (const std::string& name : (*profiles)->profile_names()) {
      auto summary = summarize_profile(**profiles, name);
      if (summary) write_profile_summary(w, *summary);
    }
  }
  w.end_array();
  return out;
}

}  // namespace qv::accounts
