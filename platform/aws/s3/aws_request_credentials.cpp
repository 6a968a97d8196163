#include "platform/aws/s3/aws_request_credentials.h"

#include "platform/aws/sigv4/crypto.h"

namespace qv::aws {

Credentials::~Credentials() {
  wipe(secret_access_key);
  wipe(session_token);
}

CredentialsSource static_credentials(Credentials credentials) {
  auto held = std::make_shared<const Credentials>(std::move(credentials));
  return [held]() -> boost::asio::awaitable<std::expected<Credentials, CredentialsFailure>> { co_return *held; };
}

}  // namespace qv::aws
