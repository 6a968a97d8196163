/*
 * Turns the answers and events of dispatched calls into JSON lines and counts the calls still
 * open. Creating a reply opens a call in the shared counter; its first answer, or its destruction
 * without one, closes it. Replies and channels share one writer and repeat the call's id, already
 * JSON text, so output from concurrent calls can be told apart.
 */
#include "tools/ipc_driver/driver_calls.h"

#include <atomic>

namespace qv::driver {
namespace {

class DriverReply final : public ipc::Reply {
 public:
  DriverReply(std::string id, std::shared_ptr<LineWriter> out, std::shared_ptr<CallCounter> calls)
      : id_(std::move(id)), out_(std::move(out)), calls_(std::move(calls)) {
    calls_->started();
  }
  ~DriverReply() override {
    // A call dropped without an answer still counts as finished, so quit never hangs on it.
    if (!answered_) calls_->answered();
  }
  void resolve(std::string json) override { answer("ok", json); }
  void reject(std::string json) override { answer("err", json); }

 private:
  void answer(const char* member, const std::string& json) {
    // Only the first answer is written; a second would also count the call as finished twice.
    if (answered_) return;
    answered_ = true;
    out_->write_line("{\"id\":" + id_ + ",\"" + member + "\":" + json + "}");
    // Counted after the line is written, so an idle counter means the answers are already out.
    calls_->answered();
  }
  std::string id_;
  std::shared_ptr<LineWriter> out_;
  std::shared_ptr<CallCounter> calls_;
  bool answered_ = false;
};

class DriverChannel final : public ipc::Channel {
 public:
  DriverChannel(std::string id, std::shared_ptr<LineWriter> out) : id_(std::move(id)), out_(std::move(out)) {}
  bool send(std::string json) override {
    // False tells the sender that the channel has ended and the event was not written.
    if (ended_.load()) return false;
    out_->write_line("{\"id\":" + id_ + ",\"event\":" + json + "}");
    return true;
  }
  void end() override {
    // The exchange lets one caller through, so the end line appears once even if two threads end
    // the channel together.
    if (ended_.exchange(true)) return;
    out_->write_line("{\"id\":" + id_ + ",\"end\":true}");
  }

 private:
  std::string id_;
  std::shared_ptr<LineWriter> out_;
  std::atomic<bool> ended_{false};
};

}  // namespace

void CallCounter::started() {
  std::lock_guard lock(mutex_);
  ++open_;
}

void CallCounter::answered() {
  std::lock_guard lock(mutex_);
  // The check for zero keeps the unsigned count from wrapping round; waiters wake only when the
  // last call closes.
  if (open_ > 0 && --open_ == 0) idle_.notify_all();
}

bool CallCounter::wait_until_idle_for(std::chrono::steady_clock::duration limit) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, limit, [&] { return open_ == 0; });
}

std::unique_ptr<ipc::Reply> make_reply(std::string id, std::shared_ptr<LineWriter> out,
                                       std::shared_ptr<CallCounter> calls) {
  return std::make_unique<DriverReply>(std::move(id), std::move(out), std::move(calls));
}

std::shared_ptr<ipc::Channel> make_channel(std::string id, std::shared_ptr<LineWriter> out) {
  return std::make_shared<DriverChannel>(std::move(id), std::move(out));
}

}  // namespace qv::driver
