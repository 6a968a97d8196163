/*
 * Obtains temporary credentials for a role by calling STS AssumeRole with the credentials of a
 * source account. A call first takes the MFA code if the role needs one, then builds the client
 * and the request, and finally accepts the answer only if it has both keys and a readable expiry.
 * Failures are CoreErrors passed through credentials_failure_from, the form in which a provider's
 * result carries them.
 */
#include "core/accounts/connect/assume_role_provider.h"

#include <limits>

#include "base/time/rfc3339.h"
#include "core/accounts/connect/identity_failure.h"
#include "core/accounts/model/credentials_error.h"
#include "core/accounts/secrets/secret_blob.h"
#include "core/log/log.h"
#include "platform/aws/sts/sts_requests.h"

namespace qv::accounts {
namespace {

constexpr std::string_view kAssumeRoleProviderTarget = "quorvane_core::accounts::client";
constexpr std::uint32_t kDefaultDuration = 3600;

// STS writes "2026-12-15T09:00:00Z", sometimes with fractional seconds, which are dropped.
std::optional<std::chrono::system_clock::time_point> parse_expiration(const std::string& text) {
  auto time = datetime::parse_rfc3339(text, {.leap_second = true});
  if (!time) return std::nullopt;
  // Cutting the fraction moves the expiry earlier, if at all: 09:00:00.750 becomes 09:00:00, so
  // credentials are not held to be valid past the time STS gave.
  time->nanos = 0;
  return datetime::to_system_time(*time);
}

// The code leaves with this value; its buffer is wiped however the call ends.
struct TakenCode {
  std::optional<std::string> code;
  // As a local of the coroutine this also runs when the coroutine is destroyed while still waiting
  // for STS.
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
    // Without a code the call ends here, before any request is sent. The error names the account
    // context and the device serial, so the asker can tell which code is wanted.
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
  // The limit is the largest signed 32-bit number, 2147483647. A setting of 7200 is sent as it is,
  // while 3000000000 does not fit and is replaced by 3600.
  request.duration_seconds =
      settings_.duration_seconds <= static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())
          ? settings_.duration_seconds
          : kDefaultDuration;
  request.external_id = settings_.external_id;
  // Serial and code are sent together or not at all. Reading the code is valid here because the
  // branch above has already returned when it was absent.
  if (settings_.mfa) {
    request.serial_number = settings_.mfa->serial;
    request.token_code = *taken.code;
  }
  // Logs whether MFA is used, but neither the code nor the external id.
  QV_INFO(kAssumeRoleProviderTarget, "assuming role", log::field("role_arn", settings_.role_arn),
          log::field("with_mfa", settings_.mfa.has_value()));
  auto assumed = co_await aws::sts::assume_role(client, std::move(request));
  if (!assumed) co_return std::unexpected(credentials_failure_from(map_sts_failure(assumed.error())));
  // A reply that counts as a success can still lack a key, and such a pair must not reach the
  // signer.
  if (assumed->access_key_id.empty() || assumed->secret_access_key.empty()) {
    co_return std::unexpected(credentials_failure_from(
        CoreError::internal("The security token service returned no credentials for this role.")));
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

// Meant for logs: the external id shows only as present or absent, and the slot's content is left
// out.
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
