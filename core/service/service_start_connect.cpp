// The start-up connect of a sync job's account, tried again while the network is not there.
#include "core/service/service_start_connect.h"

#include "base/async/clock.h"
#include "core/log/log.h"
#include "core/service/service.h"

namespace qv {
namespace {

constexpr std::string_view kStartConnectTarget = "quorvane_core::service";

}  // namespace

std::chrono::milliseconds start_connect_delay(const StartConnectRetry& retry, std::uint32_t failures) {
  std::chrono::milliseconds delay = retry.first;
  for (std::uint32_t i = 1; i < failures && delay.count() > 0 && delay < retry.longest; ++i) delay *= 2;
  return std::min(delay, retry.longest);
}

void AccountsActedOn::note(std::string_view account_context_id) {
  std::lock_guard lock(mutex_);
  ids_.emplace(account_context_id);
}

bool AccountsActedOn::contains(std::string_view account_context_id) const {
  std::lock_guard lock(mutex_);
  return ids_.contains(account_context_id);
}

boost::asio::awaitable<void> Core::connect_account_at_start(std::string account_context_id) {
  for (std::uint32_t failures = 0;;) {
    if (quitting.load()) co_return;
    if (accounts_acted_on.contains(account_context_id)) {
      if (failures > 0) {
        QV_INFO(kStartConnectTarget, "the user took over an account's start-up connect; it is not tried again",
                log::field("context", account_context_id));
      }
      co_return;
    }
    auto connect = connect_account(account_context_id);
    auto connected = co_await std::move(connect);
    // Only a network that is not there yet is waited for: refused credentials, an MFA code or
    // an expired sign-in need the user, and the account's status says so.
    if (connected || connected.error().kind() != CoreErrorKind::Network) co_return;
    ++failures;
    const std::chrono::milliseconds delay = start_connect_delay(start_connect_retry, failures);
    QV_INFO(kStartConnectTarget, "a start-up connect could not reach the network; it is tried again",
            log::field("context", account_context_id), log::field("failures", failures),
            log::field("delay_ms", delay.count()));
    // Ends early, with an error, when the quit cancels the task.
    auto slept = co_await transfers->clock->sleep(delay);
    if (!slept) co_return;
  }
}

}  // namespace qv
