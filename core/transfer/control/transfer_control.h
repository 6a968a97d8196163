// Pause and cancel of one running transfer (or delete), and the checkpoint engines pass
// between steps.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>

#include "base/async/cancellation_token.h"
#include "base/async/notify.h"
#include "core/errors/core_error.h"
#include "platform/aws/http/http_request_stop.h"

namespace qv::transfer {

struct TransferControl {
  async::Notify notify;  // wakes the checkpoints waiting at the moment it is signalled
  async::CancellationToken cancel_token;
  std::atomic<bool> paused{false};
  // Ends the run's requests, also one the server holds, once cancelled; a pause ends those in
  // flight, and the checkpoints hold the rest.
  std::shared_ptr<aws::http::RequestStop> requests = std::make_shared<aws::http::RequestStop>();
  // Told when one of the run's requests starts waiting between its attempts (with the error it
  // waits out) and when that wait ends (nullptr), from the request's own thread. Set before the
  // run starts, by whoever shows the transfer; empty elsewhere.
  std::function<void(const CoreError* waiting_on)> on_retry_wait;

  void pause() {
    paused.store(true);
    requests->pause();
  }
  void resume() {
    paused.store(false);
    notify.notify_waiters();
  }
  // Never undone on the same record.
  void cancel() {
    cancel_token.cancel();
    requests->stop();
    notify.notify_waiters();
  }
};

// Cancelled "The transfer was cancelled.".
CoreError transfer_cancelled_error();

// Returns at once unless paused or cancelled; waits while paused; fails once cancelled.
// `control` must outlive the wait.
boost::asio::awaitable<std::expected<void, CoreError>> transfer_checkpoint(TransferControl& control);

}  // namespace qv::transfer
