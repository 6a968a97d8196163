// The one place the program ends: every exit request and the loop's end shut the core down once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "shell/tray_status.h"

namespace qv::shell {

// The shell's restart code: an exit request carrying it relaunches the program.
inline constexpr std::int32_t kRestartExitCode = 2147483647;

// What the quit sequence asks of the shell.
class QuitActions {
 public:
  virtual ~QuitActions() = default;
  virtual void prevent_exit() = 0;
  virtual void request_exit(std::int32_t code) = 0;
  // Logs "stopping sync" and runs Core::shutdown to completion; nothing when there is no Core.
  virtual void stop_core_for_exit(std::string_view why) = 0;
  // Takes the instance lock out of its slot and releases it; nothing when none is held.
  virtual void release_instance_lock() = 0;
  // Takes the tray icon away with the files it was drawn from; nothing when none is shown.
  virtual void remove_tray_icon() = 0;
};

void on_exit_requested(TrayShell& tray, std::optional<std::int32_t> code, QuitActions& actions);
void on_loop_exit(TrayShell& tray, QuitActions& actions);

}  // namespace qv::shell
