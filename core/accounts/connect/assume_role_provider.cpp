#include "core/accounts/connect/assume_role_provider.h"

#include <cstdio>
#include <ctime>
#include <limits>

#include "core/accounts/connect/identity_failure.h"
#include "core/accounts/model/credentials_error.h"
#include "core/accounts/secrets/secret_blob.h"
#include "core/log/log.h"
#include "platform/aws/sts_requests.h"

namespace qv::accounts {
namespace {

constexpr std::string_view kAssumeRoleProviderTarget = "quorvane_core::accounts::client";
constexpr std::uint32_t kDefaultDuration = 3600;

// STS writes "2026-12-15T09:00:00Z", sometimes with fractional seconds; nothing else is read.
std::optional<std::chrono::system_clock::time_point> parse_expiration(const std::string& text) {
  std::tm tm{};
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                  &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed != 19) {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(consumed));
  if (rest.starts_with('.')) {
    std::size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits == 1) return std::nullopt;
    rest.remove_prefix(digits);
  }
  if (rest != "Z") return std::nullopt;
  if (tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 ||
      tm.tm_sec > 60) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t seconds = timegm(&tm);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return std::chrono::system_clock::from_time_t(seconds);
}

// The code leaves with this value; its buffer is wiped however the call ends.
struct TakenCode {
  std::optional<std::string> code;
  ~TakenCode() {
    if (code) wipe_secret_text(*code);
  }
};

}  // namespace

AssumeRoleProvider::~AssumeRoleProvider() {
  if (settings_.external_id) wipe_secret_text(*settings_.external_id);
}

boost::asio::awaitable<aws::ProvideResult> AssumeRoleProvider::provide_credentials() const {
  TakenCode taken;
  if (settings_.mfa) {
    taken.code = settings_.mfa->slot->take();
    if (!taken.code) {
      co_return std::unexpected(credentials_failure_from(
          CoreError::mfa_required(settings_.mfa->context_id, settings_.mfa->serial,
                                  "Enter the current code from your MFA device to use this account.")));
    }
  }

  aws::AwsClient client = sts_client_config(settings_.sts, settings_.source);
  aws::sts::AssumeRoleRequest request;
  request.role_arn = settings_.role_arn;
  request.role_session_name = settings_.role_session_name;
  request.duration_seconds =
      settings_.duration_seconds <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
          ? settings_.duration_seconds
          : kDefaultDuration;
  request.external_id = settings_.external_id;
  if (settings_.mfa) {
    request.serial_number = settings_.mfa->serial;
    request.token_code = *taken.code;
  }
  QV_INFO(kAssumeRoleProviderTarget, "assuming role", log::field("role_arn", settings_.role_arn),
          log::field("with_mfa", settings_.mfa.has_value()));
  auto assumed = co_await aws::sts::assume_role(client, std::move(request));
  if (!assumed) co_return std::unexpected(credentials_failure_from(map_sts_failure(assumed.error())));
  if (assumed->access_key_id.empty() || assumed->secret_access_key.empty()) {
    co_return std::unexpected(
        credentials_failure_from(CoreError::internal("The security token service returned no credentials for this role.")));
  }
  aws::ProvidedCredentials out;
  out.keys = aws::Credentials(assumed->access_key_id, assumed->secret_access_key, assumed->session_token);
  // Credentials of unknown lifetime would be cached as never expiring.
  out.expiry = parse_expiration(assumed->expiration);
  if (!out.expiry) {
    co_return std::unexpected(credentials_failure_from(
        CoreError::internal("The security token service returned credentials without a readable expiry time.")));
  }
  out.provider_name = "quorvane-assume-role";
  co_return out;
}

std::string AssumeRoleProvider::debug_string() const {
  std::string mfa = "None";
  if (settings_.mfa) {
    mfa = "Some(MfaConfig { context_id: AccountContextId(\"" + settings_.mfa->context_id + "\"), serial: \"" +
          settings_.mfa->serial + "\", slot: MfaSlot { .. } })";
  }
  return "AssumeRoleProvider { source: " + settings_.source.provider().debug_string() +
         ", sts: " + sts_factory_debug_string(settings_.sts) + ", role_arn: \"" + settings_.role_arn +
         "\", role_session_name: \"" + settings_.role_session_name +
         "\", duration_seconds: " + std::to_string(settings_.duration_seconds) +
         ", external_id: " + (settings_.external_id ? "Some(<redacted>)" : "None") + ", mfa: " + mfa + " }";
}

}  // namespace qv::accounts
