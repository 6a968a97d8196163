/*
 * Drives the quit handlers by hand and compares the ordered list of actions they ask for, with no
 * event loop running. The same TrayShell goes to successive calls within a test, which is how a
 * later call can know that the core was already stopped; a fresh one per test starts the sequence
 * anew.
 */
#include "shell/quit_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::shell {
namespace {

// Writes actions down as text in one list, so the comparisons cover order and repeats as well as
// presence.
class RecordingActions final : public QuitActions {
 public:
  void prevent_exit() override { steps.push_back("prevent"); }
  void request_exit(std::int32_t code) override { steps.push_back("exit " + std::to_string(code)); }
  void stop_core_for_exit(std::string_view why) override { steps.push_back("stop: " + std::string(why)); }
  void release_instance_lock() override { steps.push_back("release lock"); }
  void remove_tray_icon() override { steps.push_back("remove icon"); }
  std::vector<std::string> steps;
};

using Steps = std::vector<std::string>;

TEST(QuitSequence, WindowCloseWithoutCodeStopsOnceAndExitsZero) {
  TrayShell tray;
  RecordingActions actions;
  on_exit_requested(tray, std::nullopt, actions);
  on_exit_requested(tray, 0, actions);  // the request the sequence itself made
  // The loop's end adds no step, because the first request already stopped the core.
  on_loop_exit(tray, actions);
  EXPECT_EQ(actions.steps, (Steps{"prevent", "stop: a quit was requested", "remove icon", "exit 0"}));
}

TEST(QuitSequence, FirstCodeBecomesTheExitStatus) {
  TrayShell tray;
  RecordingActions actions;
  on_exit_requested(tray, 3, actions);
  EXPECT_EQ(actions.steps, (Steps{"prevent", "stop: a quit was requested", "remove icon", "exit 3"}));
}

TEST(QuitSequence, RelaunchReleasesTheLockAndLetsTheExitThrough) {
  TrayShell tray;
  RecordingActions actions;
  on_exit_requested(tray, kRestartExitCode, actions);
  on_loop_exit(tray, actions);
  // There is no "prevent" and no "exit" step: this exit goes ahead as requested. The lock is
  // released after the core has stopped.
  EXPECT_EQ(actions.steps, (Steps{"stop: an update relaunch was requested", "remove icon", "release lock"}));
}

TEST(QuitSequence, LoopEndingOnItsOwn) {
  TrayShell tray;
  RecordingActions actions;
  on_loop_exit(tray, actions);
  // A request that comes after the loop has ended must neither hold up the exit nor stop the core
  // again.
  on_exit_requested(tray, 0, actions);
  EXPECT_EQ(actions.steps, (Steps{"stop: the event loop ended", "remove icon"}));
}

}  // namespace
}  // namespace qv::shell
