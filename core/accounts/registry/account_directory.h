// How the S3 side and the sync engine turn an account id into its connection details.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/accounts/model/account_types.h"
#include "core/errors/core_error.h"
#include "platform/aws/credentials/credentials_provider.h"

namespace qv::accounts {

struct AccountConnection {
  std::string account_context_id;
  std::string region;
  std::optional<std::string> endpoint_url;
  bool force_path_style = false;
  AccountPin pin;
  std::optional<aws::SharedCredentialsProvider> provider;
  std::uint64_t generation = 0;
};

class AccountDirectory {
 public:
  virtual ~AccountDirectory() = default;
  // Safe from any thread; takes only short read locks and does no I/O.
  virtual std::expected<AccountConnection, CoreError> resolve_account_context(std::string_view id) const = 0;
  // The provider generation of a configured account, connected or not, so regions known before
  // a connection (manual locations at start) can be kept; a new provider gets a new generation.
  virtual std::optional<std::uint64_t> provider_generation(std::string_view id) const {
    auto connection = resolve_account_context(id);
    if (!connection) return std::nullopt;
    return connection->generation;
  }
};

}  // namespace qv::accounts
