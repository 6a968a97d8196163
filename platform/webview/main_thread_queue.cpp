#include "platform/webview/main_thread_queue.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

namespace qv::webview {

struct MainThreadQueue::State {
  std::mutex mutex;
  std::deque<std::function<void()>> items;
  bool scheduled = false;
};

MainThreadQueue::MainThreadQueue() : state_(std::make_unique<State>()) {}
MainThreadQueue::~MainThreadQueue() = default;

std::shared_ptr<MainThreadQueue> MainThreadQueue::create() {
  return std::shared_ptr<MainThreadQueue>(new MainThreadQueue());
}

void MainThreadQueue::post(std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard lock(state_->mutex);
    state_->items.push_back(std::move(work));
    schedule = !std::exchange(state_->scheduled, true);
  }
  if (!schedule) return;
  // One idle source at a time runs the queue, which keeps strict posting order. A source is
  // attached rather than invoked, so the work never runs inline on the posting thread.
  auto* keep = new std::shared_ptr<MainThreadQueue>(shared_from_this());
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        return (*static_cast<std::shared_ptr<MainThreadQueue>*>(data))->run_batch() ? G_SOURCE_CONTINUE
                                                                                    : G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::shared_ptr<MainThreadQueue>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

bool MainThreadQueue::run_batch() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(state_->mutex);
    batch.swap(state_->items);
  }
  for (auto& work : batch) work();
  // Work posted by this batch waits for the next turn of the loop, so a closure that posts
  // itself again cannot keep the loop from drawing and delivering input.
  std::lock_guard lock(state_->mutex);
  if (!state_->items.empty()) return true;
  state_->scheduled = false;
  return false;
}

}  // namespace qv::webview
