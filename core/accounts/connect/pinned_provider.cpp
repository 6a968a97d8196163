/*
 * Stands between an account's own provider and its clients and hands on credentials only when the
 * pin allows it. A request stops at once on a disabled pin, then resolves the inner provider, and
 * for a pinned account asks STS whose credentials they are, unless their fingerprint equals the
 * last one verified. An unpinned account's credentials pass through unchecked.
 */
#include "core/accounts/connect/pinned_provider.h"

#include "core/accounts/connect/identity_failure.h"
#include "core/accounts/connect/pin.h"
#include "core/accounts/model/credentials_error.h"
#include "core/log/log.h"
#include "platform/aws/sts/sts_requests.h"
#include "platform/crypto/crypto.h"

namespace qv::accounts {
namespace {

constexpr std::string_view kPinnedProviderTarget = "quorvane_core::accounts::identity";

}  // namespace

CredentialsFingerprint credentials_fingerprint(const aws::Credentials& credentials) {
  aws::Sha256Hasher hasher;
  hasher.update(credentials.access_key_id);
  if (!credentials.session_token.empty()) {
    hasher.update(std::string_view("\x01", 1));
    hasher.update(credentials.session_token);
  } else {
    // The length is given explicitly because a plain "\x00" literal would become an empty view and
    // add nothing to the hash.
    hasher.update(std::string_view("\x00", 1));
  }
  return hasher.finish();
}

PinnedCredentialsProvider::PinnedCredentialsProvider(aws::SharedCredentialsProvider inner, AccountPin pin,
                                                     StsFactory sts)
    : inner_(std::move(inner)), pin_(std::move(pin)), sts_(std::move(sts)) {}

// Only the latest verified fingerprint is kept. The mutex is not held across the STS call, so two
// overlapping requests may each ask STS and each store their result.
bool PinnedCredentialsProvider::already_verified(const CredentialsFingerprint& fingerprint) const {
  std::lock_guard lock(verified_mutex_);
  return verified_ && *verified_ == fingerprint;
}

// The handle that asked keeps this provider alive for the whole call.
boost::asio::awaitable<aws::ProvideResult> PinnedCredentialsProvider::provide_credentials() const {
  // Tested before the inner provider is asked, so a disabled account causes no further credential
  // requests. The pin does not store the other account's id, hence the general wording.
  if (pin_is_disabled(pin_)) {
    co_return std::unexpected(
        credentials_failure_from(account_mismatch_error(pinned_account_id(pin_).value_or(""), "a different account")));
  }
  auto inner_result = co_await inner_.resolve();
  if (!inner_result) co_return std::unexpected(std::move(inner_result.error()));

  // Read after the await, so an id that connect recorded while the inner provider was resolving
  // already counts.
  const std::optional<std::string> pinned = pinned_account_id(pin_);
  // Never confirmed: connect confirms and records the first account itself.
  if (!pinned) co_return std::move(*inner_result);

  const CredentialsFingerprint fingerprint = credentials_fingerprint(inner_result->keys);
  if (already_verified(fingerprint)) co_return std::move(*inner_result);

  // Exactly these credentials, through a handle of their own so the call does not come back here.
  aws::SharedCredentialsProvider fixed(aws::static_provider(*inner_result));
  aws::AwsClient client = sts_client_config(sts_, fixed);
  auto identity = co_await aws::sts::get_caller_identity(client);
  // Without an answer from STS the credentials are withheld, but the pin is not poisoned, so a
  // later request can try again.
  if (!identity) co_return std::unexpected(credentials_failure_from(map_sts_failure(identity.error())));
  if (identity->account.empty()) {
    co_return std::unexpected(
        credentials_failure_from(CoreError::internal("The security token service did not return an account ID.")));
  }
  // Also refuses when another request poisoned the pin during the STS call.
  if (auto checked = check_account_pin(pin_, identity->account); !checked) {
    co_return std::unexpected(credentials_failure_from(std::move(checked.error())));
  }
  QV_DEBUG(kPinnedProviderTarget, "refreshed credentials still resolve to the pinned account",
           log::field("account_id", *pinned));
  {
    std::lock_guard lock(verified_mutex_);
    // Stored only after the pin check has passed, so a failed check is repeated and never
    // remembered as verified.
    verified_ = fingerprint;
  }
  co_return std::move(*inner_result);
}

std::string PinnedCredentialsProvider::debug_string() const {
  bool has_verified = false;
  {
    std::lock_guard lock(verified_mutex_);
    has_verified = verified_.has_value();
  }
  return "PinnedCredentialsProvider { inner: " + inner_.provider().debug_string() + ", pin: " + pin_debug_string(pin_) +
         ", sts: " + sts_factory_debug_string(sts_) + ", verified: " + (has_verified ? "Some(..)" : "None") + " }";
}

aws::SharedCredentialsProvider wrap_pinned_provider(aws::SharedCredentialsProvider inner, AccountPin pin,
                                                    StsFactory sts) {
  return aws::SharedCredentialsProvider(
      std::make_shared<PinnedCredentialsProvider>(std::move(inner), std::move(pin), std::move(sts)));
}

}  // namespace qv::accounts
