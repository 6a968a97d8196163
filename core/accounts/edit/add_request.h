// The request of accounts_add as the front end sends it: one flat object tagged by "source".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "base/json/value.h"
#include "core/accounts/model/account_types.h"

namespace qv::accounts {

// The static keys of an AccessKey request; wiped when dropped.
struct AccessKeySecret {
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;

  AccessKeySecret() = default;
  AccessKeySecret(const AccessKeySecret&) = default;
  AccessKeySecret(AccessKeySecret&&) noexcept = default;
  AccessKeySecret& operator=(const AccessKeySecret&) = delete;
  AccessKeySecret& operator=(AccessKeySecret&&) = delete;
  ~AccessKeySecret();
};

struct ProfileRequest {
  std::string display_name;
  std::string profile_name;
  std::optional<std::string> region;
  std::optional<EndpointConfig> endpoint;
};
struct AccessKeyRequest {
  std::string display_name;
  AccessKeySecret credentials;
  std::string region;
  std::optional<EndpointConfig> endpoint;
};
struct AssumeRoleRequest {
  std::string display_name;
  std::string source_account_context_id;
  std::string role_arn;
  std::optional<std::string> external_id;
  std::optional<std::string> role_session_name;
  std::optional<std::uint32_t> duration_seconds;
  std::optional<std::string> mfa_serial;
  std::optional<std::string> region;
};
struct SsoRequest {
  std::string display_name;
  std::string start_url;
  std::string sso_region;
  std::string account_id;
  std::string role_name;
  std::optional<std::string> region;
};
struct EnvironmentRequest {
  std::string display_name;
  std::optional<std::string> region;
};

// Alternatives in the order of `CredentialSource`.
using AddAccountRequest =
    std::variant<ProfileRequest, AccessKeyRequest, AssumeRoleRequest, SsoRequest, EnvironmentRequest>;

// Checks only the shape (keys, JSON types, presence); contents are the validators' job.
std::expected<AddAccountRequest, json::ReadError> read_add_account_request(const json::Value& value,
                                                                           const std::string& path);

}  // namespace qv::accounts
