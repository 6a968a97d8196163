/*
 * Wipes the secret key and session token on destruction, and wraps fixed keys in a source that
 * copies them out on each call.
 */
#include "platform/aws/s3/aws_request_credentials.h"

#include "base/secure/wipe.h"

namespace qv::aws {

Credentials::~Credentials() {
  secure::wipe(secret_access_key);
  secure::wipe(session_token);
}

CredentialsSource static_credentials(Credentials credentials) {
  auto held = std::make_shared<const Credentials>(std::move(credentials));
  // The coroutine reaches `held` through the lambda, so the source must outlive the awaitable.
  return [held]() -> boost::asio::awaitable<std::expected<Credentials, CredentialsFailure>> { co_return *held; };
}

}  // namespace qv::aws
