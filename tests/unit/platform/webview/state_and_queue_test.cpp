/*
 * Checks three independent pieces: slots of shared state looked up by type or by name, a queue
 * that carries closures from other threads onto a GLib main loop, and the parsing of a dropped URI
 * list into local paths. The queue tests run a real loop on the default context, and it ends when
 * a closure that they posted quits it.
 */
#include "platform/webview/drop_paths.h"
#include "platform/webview/main_thread_queue.h"
#include "platform/webview/managed_state.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace qv::webview {
namespace {

struct Core {
  int value = 0;
};
struct Other {};

TEST(ManagedState, TypeAndNameKeyedSlotsAreSetOnce) {
  ManagedState state;
  EXPECT_EQ(state.get<Core>(), nullptr);
  EXPECT_TRUE(state.manage(std::make_shared<Core>(Core{1})));
  // The second call for a type is refused and changes nothing, so the value read back is still 1.
  EXPECT_FALSE(state.manage(std::make_shared<Core>(Core{2})));
  EXPECT_EQ(state.get<Core>()->value, 1);
  EXPECT_EQ(state.get<Other>(), nullptr);

  EXPECT_TRUE(state.manage_named("core", std::make_shared<Core>(Core{3})));
  EXPECT_FALSE(state.manage_named("core", std::make_shared<Core>(Core{4})));
  EXPECT_EQ(state.get_named<Core>("core")->value, 3);
  // A name match alone is not enough: asking for the slot under another type gives null, not a
  // wrongly typed pointer.
  EXPECT_EQ(state.get_named<Other>("core"), nullptr);
  EXPECT_EQ(state.get_named<Core>("tray"), nullptr);
}

TEST(MainThreadQueue, RunsWorkFromManyThreadsOnTheLoopThreadInPostingOrder) {
  auto queue = MainThreadQueue::create();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const auto loop_thread = std::this_thread::get_id();
  // Filled without a lock, because the closures that append to it run on the loop thread alone.
  std::vector<std::pair<int, int>> seen;
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        queue->post([&, t, i] {
          EXPECT_EQ(std::this_thread::get_id(), loop_thread);
          seen.emplace_back(t, i);
          if (seen.size() == kThreads * kEach) g_main_loop_quit(loop);
        });
      }
    });
  }
  // All posters finish before the loop starts, so 4 * 200 = 800 closures are waiting by then and
  // the last of them quits the loop.
  for (auto& p : posters) p.join();
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  ASSERT_EQ(seen.size(), std::size_t{kThreads * kEach});
  std::vector<int> last(kThreads, -1);
  for (const auto& [t, i] : seen) {
    // Order is checked within each poster only, as the four may interleave; starting from -1 makes
    // 0 the first number expected.
    EXPECT_EQ(i, last[t] + 1);
    last[t] = i;
  }
}

// A closure that keeps posting itself (a poll for a dialog, say) must leave the loop free to
// dispatch its other sources of the same priority, input events among them, between turns.
TEST(MainThreadQueue, WorkThatPostsItselfYieldsToTheLoop) {
  auto queue = MainThreadQueue::create();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  bool other_ran = false;
  int turns = 0;
  std::function<void()> poll = [&] {
    // The cap ends the test with a failure, not a hang, if the idle source never gets its turn.
    if (other_ran || ++turns > 100000) {
      g_main_loop_quit(loop);
      return;
    }
    queue->post(poll);
  };
  queue->post(poll);
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        *static_cast<bool*>(data) = true;
        return G_SOURCE_REMOVE;
      },
      &other_ran, nullptr);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_TRUE(other_ran);
  EXPECT_LT(turns, 100);
}

TEST(DropPaths, FileUrlsBecomeNativePaths) {
  const auto items = paths_from_uri_list(
      "# comment\r\nfile:///home/u/a%20b.txt\r\nhttps://example.com/x\r\nfile:///tmp/dir\r\nfile://otherhost/x\r\n"
      "file://localhost/srv\r\n");
  EXPECT_EQ(items.paths, (std::vector<std::string>{"/home/u/a b.txt", "/tmp/dir", "/srv"}));
  // Neither count includes the comment line, while a localhost host still counts as this machine.
  EXPECT_EQ(items.not_local, 2u);  // the web page and the other machine's file
  EXPECT_TRUE(paths_from_uri_list("").paths.empty());
  EXPECT_EQ(paths_from_uri_list("# only a comment\r\n").not_local, 0u);
}

}  // namespace
}  // namespace qv::webview
