#include "shell/quit_sequence.h"

namespace qv::shell {

void on_exit_requested(TrayShell& tray, std::optional<std::int32_t> code, QuitActions& actions) {
  // Only the request that flips the flag runs the sequence; the follow-up request passes.
  if (tray.quitting.exchange(true)) return;
  if (code == kRestartExitCode) {
    actions.stop_core_for_exit("an update relaunch was requested");
    actions.remove_tray_icon();
    actions.release_instance_lock();
    return;
  }
  actions.prevent_exit();
  actions.stop_core_for_exit("a quit was requested");
  actions.remove_tray_icon();
  actions.request_exit(code.value_or(0));
}

void on_loop_exit(TrayShell& tray, QuitActions& actions) {
  if (tray.quitting.exchange(true)) return;
  actions.stop_core_for_exit("the event loop ended");
  actions.remove_tray_icon();
}

}  // namespace qv::shell
