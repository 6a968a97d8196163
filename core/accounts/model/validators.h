// The rules every field of a new account passes before anything is stored or sent. Each rule
// is pure: the accepted value (trimmed or defaulted where the rule says) or one InvalidInput.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/accounts/model/account_types.h"
#include "core/errors/core_error.h"

namespace qv::accounts {

std::expected<std::string, CoreError> validate_display_name(std::string_view name);
std::expected<std::string, CoreError> validate_aws_region(std::string_view region);
std::expected<std::optional<std::string>, CoreError> validate_optional_region(const std::optional<std::string>& region);
// Absent gives 3600.
std::expected<std::uint32_t, CoreError> validate_role_duration(std::optional<std::uint32_t> seconds);
std::expected<std::string, CoreError> validate_role_arn(std::string_view arn);
std::expected<std::string, CoreError> validate_role_session_name(std::string_view name);
std::expected<std::string, CoreError> validate_role_name(std::string_view name);
std::expected<std::string, CoreError> validate_account_id(std::string_view id);
std::expected<std::optional<std::string>, CoreError> validate_external_id(const std::optional<std::string>& id);
std::expected<std::optional<std::string>, CoreError> validate_mfa_serial(const std::optional<std::string>& serial);
std::expected<std::string, CoreError> validate_profile_name(std::string_view name);
// AWS's key ids are letters and digits; S3-compatible services issue others (MinIO's
// "minioadmin"), which an account with a custom endpoint takes.
std::expected<std::string, CoreError> validate_access_key_id(std::string_view id, bool custom_endpoint);
std::expected<std::string, CoreError> validate_secret_access_key(std::string_view key);
// Empty after trimming counts as absent.
std::expected<std::optional<std::string>, CoreError> validate_session_token(const std::optional<std::string>& token);
// The url without its trailing slashes; it also passes check_endpoint_url, so every later use
// accepts what was stored.
std::expected<std::optional<EndpointConfig>, CoreError> validate_account_endpoint(
    const std::optional<EndpointConfig>& endpoint);

}  // namespace qv::accounts
