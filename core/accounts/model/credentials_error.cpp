/*
 * Wraps a CoreError as the cause of a credentials failure and later finds it again by walking the
 * cause chain. A failure without one is translated by its kind instead.
 */
#include "core/accounts/model/credentials_error.h"

#include "core/aws/error_mapping.h"

namespace qv::accounts {

aws::CredentialsFailure credentials_failure_from(CoreError error) {
  aws::CredentialsFailure failure;
  // The text must be taken before the next line moves `error` away.
  failure.message = core_error_display(error);
  failure.cause = std::make_shared<aws_errors::CoreErrorCause>(std::move(error));
  failure.kind = aws::CredentialsFailure::Kind::ProviderError;
  return failure;
}

std::optional<CoreError> core_error_in_cause_chain(std::shared_ptr<const aws::FailureCause> cause, int limit) {
  // The limit ends the walk even on a very long chain; with 15, depths 0 to 14 are examined. A
  // null cause ends it at once.
  for (int depth = 0; cause && depth < limit; ++depth) {
    if (const auto* carried = dynamic_cast<const aws_errors::CoreErrorCause*>(cause.get())) return carried->error();
    cause = cause->next();
  }
  return std::nullopt;
}

CoreError credentials_error_to_core_error(const aws::CredentialsFailure& failure) {
  // Comes before the switch so that the original error wins over the general message for the
  // failure's kind.
  if (auto carried = core_error_in_cause_chain(failure.cause)) return std::move(*carried);
  using Kind = aws::CredentialsFailure::Kind;
  switch (failure.kind) {
    case Kind::NotLoaded:
      return CoreError::invalid_token("No credentials could be resolved for this account.");
    case Kind::ProviderTimedOut:
      return CoreError::network("Resolving credentials for this account timed out.");
    case Kind::InvalidConfiguration:
      return CoreError::invalid_input("profile", "The credential configuration for this account is not usable.");
    case Kind::ProviderError:
    case Kind::Unhandled:
      break;
  }
  return CoreError::invalid_token("The credentials for this account could not be resolved.");
}

}  // namespace qv::accounts
