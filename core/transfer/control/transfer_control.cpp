#include "core/transfer/control/transfer_control.h"

namespace qv::transfer {

CoreError transfer_cancelled_error() { return CoreError::cancelled("The transfer was cancelled."); }

boost::asio::awaitable<std::expected<void, CoreError>> transfer_checkpoint(TransferControl& control) {
  for (;;) {
    if (control.cancel_token.is_cancelled()) co_return std::unexpected(transfer_cancelled_error());
    if (!control.paused.load()) co_return std::expected<void, CoreError>{};
    // The ticket is taken before the second look, so a resume in between still wakes the wait.
    const async::Notify::Ticket ticket = control.notify.ticket();
    if (!control.paused.load() || control.cancel_token.is_cancelled()) continue;
    auto woken = co_await control.notify.wait(ticket);
    // A wait abandoned by the task or a control torn down ends the transfer as cancelled.
    if (!woken) co_return std::unexpected(transfer_cancelled_error());
  }
}

}  // namespace qv::transfer
