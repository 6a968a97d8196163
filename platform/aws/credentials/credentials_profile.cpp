// The profile provider is planned when it is built: every reference is followed and checked
// then (missing profiles, source_profile loops, MFA, bad settings), so that a provider that
// is built can only fail for reasons of the moment (a process, STS, the sign-in cache).
#include "platform/aws/credentials/credentials_profile.h"

#include <charconv>
#include <vector>

#include "platform/aws/credentials/credentials_assume_role.h"
#include "platform/aws/credentials/credentials_process.h"
#include "platform/aws/credentials/credentials_sources.h"
#include "platform/aws/credentials/credentials_sso_profile.h"
#include "platform/aws/credentials/credentials_support.h"

namespace qv::aws {

// Tests for the presence of a key, not for a usable set, so true does not promise that Planner
// succeeds: a web_identity_token_file without role_arn passes here, yet plan_base refuses it. A
// profile with only source_profile and region gives false.
bool profile_names_credentials(const ConfigSection& profile) {
  for (auto key : {"aws_access_key_id", "role_arn", "credential_process", "sso_session", "sso_start_url",
                   "web_identity_token_file"}) {
    if (profile_setting(profile, key)) return true;
  }
  return false;
}

namespace {

using Provider = std::shared_ptr<const CredentialsProvider>;
using Built = std::expected<Provider, CredentialsFailure>;

std::unexpected<CredentialsFailure> refuse(std::string message) {
  return std::unexpected(invalid_configuration(std::move(message)));
}

// The one place that hands a profile to the IAM Identity Center provider.
Built sso_base(const SharedConfig& config, const ConfigSection& profile, const ProviderEnvironment& environment) {
  return sso_profile_provider(config, profile, environment);
}

bool has_sso_settings(const ConfigSection& p) {
  return profile_setting(p, "sso_session") || profile_setting(p, "sso_start_url");
}

// Turns one profile name into a provider by following its references recursively. An instance
// serves a single plan, because visited_ is not cleared, and it keeps a reference to the config,
// which has to outlive it.
class Planner {
 public:
  Planner(const SharedConfig& config, std::string region, ProviderEnvironment environment)
      : config_(config), region_(std::move(region)), environment_(std::move(environment)) {}

  // `referrer` is the profile whose source_profile led here, or null for the profile first asked
  // for; it only changes the message for a missing profile.
  Built plan(const std::string& name, const std::string* referrer) {
    const ConfigSection* profile = config_.profile(name);
    if (!profile) {
      if (referrer)
        return refuse("Profile " + quote_name(*referrer) + " names source_profile " + quote_name(name) +
                      ", which is not in the AWS config files.");
      return refuse("No profile named " + quote_name(name) + " is in the AWS config files.");
    }
    // A profile leads to at most one source_profile, so visited_ is a single path and a repeated
    // name means a loop. If a names b and b names a, visited_ holds a, b when a comes up again,
    // and the message shows a -> b -> a. Without this test the recursion would not end.
    for (const auto& seen : visited_) {
      if (seen == name) {
        std::string path;
        for (const auto& v : visited_) path += quote_name(v) + " -> ";
        return refuse("The source_profile references of the AWS config files form a loop: " + path + quote_name(name) +
                      ".");
      }
    }
    visited_.push_back(name);
    // role_arn is looked at first, so a profile with both a role and its own keys is planned as a
    // role.
    if (profile_setting(*profile, "role_arn")) return plan_role(name, *profile);
    return plan_base(name, *profile);
  }

 private:
  // A profile's own credentials, without its role_arn.
  Built plan_base(const std::string& name, const ConfigSection& profile) {
    // The order sets the precedence when a profile has several kinds of settings: SSO, then
    // credential_process, then static keys.
    if (has_sso_settings(profile)) return sso_base(config_, profile, environment_);
    if (auto command = profile_setting(profile, "credential_process")) {
      return credential_process_provider(std::move(*command), name,
                                         environment_.credential_process_timeout.value_or(kCredentialProcessTimeout));
    }
    if (profile_setting(profile, "aws_access_key_id")) return static_keys(name, profile);
    return refuse("Profile " + quote_name(name) +
                  " names no credentials: it has no aws_access_key_id, role_arn, credential_process or sso_session.");
  }

  Built static_keys(const std::string& name, const ConfigSection& profile) {
    auto id = profile_setting(profile, "aws_access_key_id");
    auto secret = profile_setting(profile, "aws_secret_access_key");
    // plan_base has tested for the id already, but plan_role comes here without that test when a
    // profile is its own source.
    if (!id) return refuse("Profile " + quote_name(name) + " has no aws_access_key_id.");
    if (!secret) return refuse("Profile " + quote_name(name) + " has aws_access_key_id but no aws_secret_access_key.");
    auto token = profile_setting(profile, "aws_session_token");
    ProvidedCredentials c;
    c.keys = Credentials(std::move(*id), std::move(*secret), token ? std::move(*token) : std::string());
    c.provider_name = "ProfileFile";
    return static_provider(std::move(c));
  }

  Built named_source(const std::string& name, const std::string& source) {
    // The comparison is exact, so "environment" in lower case is refused.
    if (source == "Environment") return environment_variable_provider(environment_);
    if (source == "EcsContainer") return container_provider(environment_);
    if (source == "Ec2InstanceMetadata") return imds_provider(environment_);
    return refuse("Profile " + quote_name(name) +
                  " has a credential_source that is not Environment, EcsContainer or Ec2InstanceMetadata.");
  }

  Built plan_role(const std::string& name, const ConfigSection& profile) {
    if (profile_setting(profile, "mfa_serial")) {
      return refuse("Profile " + quote_name(name) +
                    " needs an MFA code (mfa_serial), which cannot be asked for here. Use a profile without "
                    "mfa_serial, or add an assume-role account so that Quorvane can prompt for the code.");
    }
    AssumeRoleSettings settings;
    // Dereferenced without a test, as plan calls this only for a profile that has role_arn.
    settings.role_arn = *profile_setting(profile, "role_arn");
    settings.role_session_name = profile_setting(profile, "role_session_name").value_or("");
    settings.external_id = profile_setting(profile, "external_id");
    settings.profile_name = name;
    if (auto d = profile_setting(profile, "duration_seconds")) {
      std::uint32_t v = 0;
      auto [end, ec] = std::from_chars(d->data(), d->data() + d->size(), v);
      // The end pointer has to reach the end of the text: "3600s" parses as 3600 but stops at the
      // s and is refused. An empty, negative or overflowing value already fails through ec. The
      // bounds are 15 minutes and 12 hours.
      if (ec != std::errc{} || end != d->data() + d->size() || v < 900 || v > 43200)
        return refuse("Profile " + quote_name(name) +
                      " has a duration_seconds that is not a whole number from 900 to 43200.");
      settings.duration_seconds = v;
    }
    auto source_profile = profile_setting(profile, "source_profile");
    auto credential_source = profile_setting(profile, "credential_source");
    if (source_profile && credential_source)
      return refuse("Profile " + quote_name(name) + " has both source_profile and credential_source; keep one.");

    // Starts as a failure because a default-constructed Built would count as success and hold a
    // null provider.
    Built base = refuse("");
    if (source_profile) {
      if (*source_profile == name) {
        // Calling plan here would report a loop, since this name is already in visited_. Only the
        // static keys are considered, not SSO settings or a credential_process of the same
        // profile.
        base = static_keys(name, profile);  // a profile may be its own source through its keys
      } else {
        base = plan(*source_profile, &name);
      }
    } else if (credential_source) {
      base = named_source(name, *credential_source);
    } else if (auto token_file = profile_setting(profile, "web_identity_token_file")) {
      // Returns without the assume-role step below: the token itself is exchanged for the role's
      // credentials, so there is no base provider. An empty session name stands for an unset one
      // and is turned back into nullopt.
      return web_identity_provider(WebIdentitySettings{*token_file, settings.role_arn,
                                                       settings.role_session_name.empty()
                                                           ? std::nullopt
                                                           : std::optional<std::string>(settings.role_session_name),
                                                       settings.duration_seconds},
                                   region_, environment_);
    } else if (has_sso_settings(profile) || profile_setting(profile, "credential_process")) {
      // The condition above means this yields SSO or credential_process, not static keys. A role
      // profile that has only its own keys is refused below unless its source_profile names
      // itself.
      base = plan_base(name, profile);
    } else {
      return refuse("Profile " + quote_name(name) +
                    " has role_arn but no source_profile, credential_source, sso_session or credential_process, so "
                    "its credentials cannot be resolved.");
    }
    if (!base) return base;
    // Chains nest from the inside out: if a takes its role through b, b through c, and c has keys,
    // the result is a's role over b's role over c's static provider.
    return assume_role_provider(std::move(*base), std::move(settings), region_, environment_);
  }

  const SharedConfig& config_;
  // One region serves the whole chain; a region set in a source profile is not consulted.
  std::string region_;
  ProviderEnvironment environment_;
  // Names in the order they were entered, the profile first asked for at the front.
  std::vector<std::string> visited_;
};

}  // namespace

std::expected<std::shared_ptr<const CredentialsProvider>, CredentialsFailure> profile_credentials_provider(
    const SharedConfig& config, std::string_view profile_name, std::optional<std::string> region,
    ProviderEnvironment environment) {
  const std::string name(profile_name);
  std::string sts_region;
  // A non-empty argument wins, then the profile's own region, then the fixed default. A missing
  // profile also ends at the default here, and plan then reports it.
  if (region && !region->empty()) {
    sts_region = *region;
  } else if (const ConfigSection* p = config.profile(name); p && profile_setting(*p, "region")) {
    sts_region = *profile_setting(*p, "region");
  } else {
    sts_region = "us-east-1";
  }
  Planner planner(config, std::move(sts_region), std::move(environment));
  return planner.plan(name, nullptr);
}

}  // namespace qv::aws
