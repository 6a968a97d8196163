// The background connects at start of the accounts that sync jobs use. A program started at
// login often runs before the network is up, so a connect that could not reach the network is
// tried again, with a growing wait, until the user takes the account over.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace qv {

struct StartConnectRetry {
  std::chrono::milliseconds first{std::chrono::seconds(5)};
  std::chrono::milliseconds longest{std::chrono::minutes(5)};
};

// The wait after the `failures`-th failed try (1 for the first): `first`, doubled for each
// further failure, never more than `longest`.
std::chrono::milliseconds start_connect_delay(const StartConnectRetry& retry, std::uint32_t failures);

// The accounts the user connected, edited or removed in this run: a start-up connect leaves
// those to the user.
class AccountsActedOn {
 public:
  void note(std::string_view account_context_id);
  bool contains(std::string_view account_context_id) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> ids_;
};

}  // namespace qv
