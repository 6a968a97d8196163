#pragma once

#include <functional>
#include <memory>

namespace qv::webview {

// Runs closures on the thread of the default GLib main context, in the order they were
// posted, from any thread. Closures posted after the loop has stopped never run.
class MainThreadQueue : public std::enable_shared_from_this<MainThreadQueue> {
 public:
  static std::shared_ptr<MainThreadQueue> create();
  ~MainThreadQueue();

  void post(std::function<void()> work);

 private:
  MainThreadQueue();
  bool run_batch();  // true while more work is queued
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qv::webview
