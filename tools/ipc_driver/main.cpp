// quorvane-ipc: the headless IPC driver. It builds the same Core and dispatcher as the window and
// speaks JSON Lines on standard input and output, for tests.
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "core/accounts/os_keychain.h"
#include "core/service/blocking.h"
#include "core/errors/core_error.h"
#include "core/instance/instance_lock.h"
#include "base/json/strict_reader.h"
#include "base/json/writer.h"
#include "core/log/log.h"
#include "core/transfer/drops.h"
#include "shell/app_dirs.h"
#include "shell/core_setup.h"
#include "shell/ipc/dispatcher.h"
#include "tools/ipc_driver/driver_calls.h"
#include "tools/ipc_driver/driver_platform.h"

namespace {

using qv::json::Value;

struct Options {
  std::optional<std::string> sts_endpoint;
  bool browser_fails = false;
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--sts-endpoint" && i + 1 < argc) {
      options.sts_endpoint = argv[++i];
    } else if (arg == "--browser-fails") {
      options.browser_fails = true;
    } else {
      std::fprintf(stderr, "quorvane-ipc: unknown argument %s\n", argv[i]);
      return std::nullopt;
    }
  }
  return options;
}

std::optional<qv::driver::PickAnswer> pick_answer(const Value& value) {
  if (value.is_null()) return qv::driver::PickAnswer{};
  if (!value.is_array()) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  for (const Value& item : value) {
    if (!item.is_string()) return std::nullopt;
    paths.emplace_back(item.get<std::string>());
  }
  return qv::driver::PickAnswer{std::move(paths)};
}

void dispatch_call(const Value& line, qv::ipc::Dispatcher& dispatcher, const std::shared_ptr<qv::driver::LineWriter>& out,
                   const std::shared_ptr<qv::driver::CallCounter>& calls) {
  const std::string id = line["id"].dump();
  qv::ipc::Invocation call;
  call.command = line["cmd"].get<std::string>();
  Value body = Value::object();
  if (auto it = line.find("request"); it != line.end()) body["request"] = *it;
  std::shared_ptr<qv::ipc::Channel> channel;
  if (auto it = line.find("channel"); it != line.end() && it->is_boolean() && it->get<bool>()) {
    const std::string reference = std::string(qv::ipc::kChannelPrefix) + id;
    body["onEvent"] = reference;
    channel = qv::driver::make_channel(id, out);
    call.open_channel = [reference, channel](std::string_view asked) -> std::shared_ptr<qv::ipc::Channel> {
      return asked == reference ? channel : nullptr;
    };
  }
  call.body = std::move(body);
  call.reply = qv::driver::make_reply(id, out, calls);
  const std::string name = call.command;
  if (!dispatcher.ipc_invoke_dispatch(std::move(call))) {
    // The dispatcher drops an unknown call unanswered; answer it as the shell does.
    std::string text;
    qv::json::append_json_string(text, "Command " + name + " not found");
    out->write_line("{\"id\":" + id + ",\"err\":" + text + "}");
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  qv::log::init_logging();
  auto options = parse_options(argc, argv);
  if (!options) return 2;

  auto env = qv::shell::process_environment();
  auto data_dir = qv::shell::app_data_dir(env);
  if (!data_dir) {
    std::fprintf(stderr, "quorvane-ipc: unknown path\n");
    return 1;
  }
  qv::InstanceLockSlot lock_slot;
  auto claim = qv::claim_single_instance(*data_dir);
  if (claim) {
    lock_slot.put(std::move(*claim));
  } else if (claim.error().kind() == qv::InstanceClaimError::Kind::AlreadyRunning) {
    std::fprintf(stderr, "Quorvane is already running. Open it from the system tray / menu bar.\n");
    return 0;
  } else {
    QV_ERROR("quorvane_lib", "could not claim the data directory; starting unguarded",
             qv::log::display("err", std::string(claim.error().display())));
  }

  auto out = std::make_shared<qv::driver::LineWriter>();
  auto calls = std::make_shared<qv::driver::CallCounter>();
  auto picker = std::make_shared<qv::driver::QueuedFilePicker>();

  qv::async::Runtime runtime;

  auto config_dir = qv::shell::app_config_dir(env);
  if (!config_dir) std::fprintf(stderr, "no app config directory (unknown path); settings will not persist\n");

  qv::shell::CoreSetup setup;
  setup.data_dir = *data_dir;
  setup.config_dir = config_dir;
  setup.secrets = std::make_shared<qv::accounts::OsKeychain>(std::string(qv::shell::kProductName));
  setup.browser = std::make_shared<qv::driver::PrintingBrowserOpener>(out, options->browser_fails);
  setup.picker = picker;
  setup.sts_endpoint = options->sts_endpoint;
  auto core = qv::shell::build_and_start_core(runtime, std::move(setup));
  if (!core) {
    std::fprintf(stderr, "Failed to setup app: %s\n", qv::core_error_display(core.error()).c_str());
    return 1;
  }
  auto state = std::make_shared<qv::ipc::ManagedCore>();
  state->manage(*core);
  qv::shell::start_background_work(runtime, *core);
  qv::ipc::Dispatcher dispatcher(runtime.executor(), state);

  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.empty()) continue;
    auto line = qv::json::parse_strict(text, qv::json::ParseOptions{16 * 1024 * 1024});
    if (!line || !line->is_object()) {
      std::fprintf(stderr, "quorvane-ipc: ignoring a line that is not a JSON object\n");
      continue;
    }
    if (line->contains("quit")) break;
    if (auto it = line->find("pick"); it != line->end()) {
      if (auto answer = pick_answer(*it)) picker->queue(std::move(*answer));
      continue;
    }
    if (auto it = line->find("drop"); it != line->end()) {
      // Delivered as the window does: the drop task runs on the runtime, unawaited.
      if (auto paths = pick_answer(*it); paths && *paths) {
        runtime.spawn(qv::transfer::on_files_dropped((*core)->drops, std::move(**paths)));
      }
      continue;
    }
    if (line->contains("id") && line->contains("cmd") && (*line)["cmd"].is_string()) {
      dispatch_call(*line, dispatcher, out, calls);
      continue;
    }
    std::fprintf(stderr, "quorvane-ipc: ignoring a line without id and cmd\n");
  }

  calls->wait_until_idle();
  QV_INFO("quorvane_lib", "stopping sync", qv::log::field("reason", "quit"));
  (void)runtime.block_on((*core)->shutdown(std::chrono::seconds(5)));
  return 0;
}
