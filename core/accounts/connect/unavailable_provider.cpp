/*
 * Answers every credential request with an InvalidToken failure, built anew each time from the
 * provider's one message.
 */
#include "core/accounts/connect/unavailable_provider.h"

#include "core/accounts/model/credentials_error.h"

namespace qv::accounts {

boost::asio::awaitable<aws::ProvideResult> UnavailableProvider::provide_credentials() const {
  co_return std::unexpected(credentials_failure_from(CoreError::invalid_token(message_)));
}

}  // namespace qv::accounts
