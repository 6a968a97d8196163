/*
 * Keeps the table from command names to handlers and runs each page call as its own task. The
 * constructor fills the table once, and dispatching only reads it. run_command gives a handler the
 * core, and the request and channel if its spec asks for them, then turns the Outcome into the
 * reply. The core may be handed over after the dispatcher is built, so it is looked up when a
 * command runs.
 */
#include "shell/ipc/dispatcher.h"

#include "base/json/writer.h"
#include "core/errors/core_error_json.h"
#include "shell/ipc/command_args.h"
#include "shell/ipc/command_table.h"

namespace qv::ipc {
namespace {

// Replies are JSON text, so a plain message has to be quoted and escaped before it can be sent.
std::string json_string(std::string_view text) {
  std::string out;
  json::append_json_string(out, text);
  return out;
}

Handler not_implemented(std::string name) {
  return [name](CommandCall&) -> boost::asio::awaitable<Outcome> {
    co_return CoreError::not_implemented(name, "This part of Quorvane is not available in this version.");
  };
}

boost::asio::awaitable<void> run_command(Invocation call, CommandSpec spec, Handler handler,
                                         std::shared_ptr<ManagedCore> state) {
  std::unique_ptr<Reply> reply = std::move(call.reply);
  // The slot is read once, so the command keeps to one core even if manage() replaces it
  // meanwhile.
  CommandCall command{spec.name, state->get(), nullptr, nullptr};
  if (!command.core) {
    reply->reject(json_string("state `core` is not managed for command `" + call.command + "`"));
    co_return;
  }
  if (spec.request) {
    auto request = take_request_value(call);
    if (!request) {
      reply->reject(json_string(request.error()));
      co_return;
    }
    command.request = std::move(*request);
  }
  if (spec.channel) {
    auto channel = take_channel(call);
    if (!channel) {
      reply->reject(json_string(channel.error()));
      co_return;
    }
    command.channel = std::move(*channel);
  }
  Outcome outcome = co_await handler(command);
  if (auto* value = std::get_if<std::string>(&outcome)) {
    reply->resolve(std::move(*value));
  } else if (auto* error = std::get_if<CoreError>(&outcome)) {
    // A CoreError is rejected as its converted JSON value, a Rejection as a bare JSON string.
    reply->reject(json::dump(core_error_to_value(std::move(*error))));
  } else {
    reply->reject(json_string(std::get<Rejection>(outcome).text));
  }
}

}  // namespace

void ManagedCore::manage(std::shared_ptr<Core> core) {
  std::lock_guard lock(mutex_);
  core_ = std::move(core);
}

std::shared_ptr<Core> ManagedCore::get() const {
  std::lock_guard lock(mutex_);
  return core_;
}

Dispatcher::Dispatcher(boost::asio::any_io_executor runtime, std::shared_ptr<ManagedCore> state, ShellHooks hooks)
    : runtime_(std::move(runtime)), state_(std::move(state)) {
  // Placeholders go in first and the families assign over them, so a listed command without a
  // handler answers with an error and still has an entry.
  for (const CommandSpec& spec : kCommands)
    handlers_.emplace(std::string(spec.name), not_implemented(std::string(spec.name)));
  register_app_commands(handlers_);
  register_settings_commands(handlers_, hooks);
  register_fs_commands(handlers_);
  register_accounts_commands(handlers_);
  register_browse_commands(handlers_);
  register_delete_commands(handlers_);
  register_transfer_enqueue_commands(handlers_);
  register_transfer_commands(handlers_);
  register_copy_commands(handlers_);
  register_sync_commands(handlers_, hooks);
  register_sso_commands(handlers_);
  register_updates_commands(handlers_, hooks);
}

bool Dispatcher::ipc_invoke_dispatch(Invocation call) {
  auto index = find_command(call.command);
  if (!index) return false;
  const CommandSpec spec = kCommands[*index];
  // The lookup needs no check, as the constructor entered each name of kCommands. The handler is
  // copied into the task because a coroutine lambda reads its captures from the closure object,
  // which must live until the task ends.
  Handler handler = handlers_.find(spec.name)->second;
  // Each command on its own strand: the command's own parallel waits then never race.
  async::spawn_task(runtime_, run_command(std::move(call), spec, std::move(handler), state_),
                    async::TaskEnd(runtime_, "a command"));
  return true;
}

}  // namespace qv::ipc
