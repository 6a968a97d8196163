// Matches an IPC call to its command and starts the command's task on the runtime.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/async/spawn.h"
#include "shell/ipc/command.h"
#include "shell/ipc/invocation.h"

namespace qv::updater {
class UpdateInstaller;
}

namespace qv::ipc {

// The shell's managed state under the key "core": empty until set-up hands the core over.
class ManagedCore {
 public:
  void manage(std::shared_ptr<Core> core);
  std::shared_ptr<Core> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<Core> core_;
};

// What some commands ask of the shell beyond the core.
struct ShellHooks {
  // Queues apply_tray_setting on the main thread; false when the request could not be queued.
  std::function<bool(bool keep_running_in_tray)> apply_tray_setting;
  // Asks the main thread to rebuild the tray's sync status line; empty where there is no tray.
  std::function<void()> refresh_tray_status;
  // A new installer for one updates_install or updates_relaunch call.
  std::function<std::shared_ptr<updater::UpdateInstaller>()> update_installer;
};

class Dispatcher {
 public:
  Dispatcher(boost::asio::any_io_executor runtime, std::shared_ptr<ManagedCore> state, ShellHooks hooks = {});

  // True when the name is a command (its task has been started); the shell answers false with
  // "Command <name> not found". Never blocks and never answers the call itself.
  // Each call is a task of the runtime, which quitting cancels with its request.
  bool ipc_invoke_dispatch(Invocation call);

 private:
  boost::asio::any_io_executor runtime_;
  std::shared_ptr<ManagedCore> state_;
  std::map<std::string, Handler, std::less<>> handlers_;
};

// The handlers of each family, registered into the dispatcher's table.
void register_app_commands(std::map<std::string, Handler, std::less<>>& table);
void register_settings_commands(std::map<std::string, Handler, std::less<>>& table, const ShellHooks& hooks);
void register_fs_commands(std::map<std::string, Handler, std::less<>>& table);
void register_accounts_commands(std::map<std::string, Handler, std::less<>>& table);
void register_browse_commands(std::map<std::string, Handler, std::less<>>& table);
void register_delete_commands(std::map<std::string, Handler, std::less<>>& table);
void register_transfer_enqueue_commands(std::map<std::string, Handler, std::less<>>& table);
void register_transfer_commands(std::map<std::string, Handler, std::less<>>& table);
void register_copy_commands(std::map<std::string, Handler, std::less<>>& table);
void register_sync_commands(std::map<std::string, Handler, std::less<>>& table, const ShellHooks& hooks);
void register_sso_commands(std::map<std::string, Handler, std::less<>>& table);
void register_updates_commands(std::map<std::string, Handler, std::less<>>& table, const ShellHooks& hooks);

}  // namespace qv::ipc
