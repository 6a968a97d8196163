// quorvane-ipc: the headless IPC driver. It builds the same Core and dispatcher as the window and
// speaks JSON Lines on standard input and output, for tests.
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include "base/json/strict_reader.h"
#include "base/json/writer.h"
#include "core/accounts/secrets/os_keychain.h"
#include "core/blocking/blocking.h"
#include "core/errors/core_error.h"
#include "core/instance/instance_lock.h"
#include "core/log/log.h"
#include "core/transfer/grants/drops.h"
#include "platform/webview/ipc_refusals.h"
#include "shell/app_dirs.h"
#include "shell/core_setup.h"
#include "shell/ipc/dispatcher.h"
#include "shell/package_type.h"
#include "shell/updater/program_file.h"
#include "tools/ipc_driver/driver_calls.h"
#include "tools/ipc_driver/driver_platform.h"
#include "tools/ipc_driver/driver_updates.h"

namespace {

using qv::json::Value;

// What the command line can change. The fields are copied into the core's setup; an empty
// plan_lifetime or start_connect_retry leaves the setup's own default in place.
struct Options {
  std::optional<std::string> sts_endpoint;
  bool browser_fails = false;
  std::optional<std::chrono::milliseconds> plan_lifetime;
  std::optional<std::chrono::milliseconds> start_connect_retry;
  // Sign-in.
  qv::accounts::SsoEndpoints sso_endpoints;
  bool sso_device_code_only = false;
  bool sso_no_browser = false;
  qv::accounts::CliCacheLocation sso_cache = qv::accounts::CliCachePlatformDefault{};
  std::optional<std::string> browser_command;
  // The update service and what an install replaces.
  std::optional<std::string> update_endpoint;
  std::optional<std::string> update_public_key;
  std::optional<std::filesystem::path> update_ca_file;
  std::optional<std::filesystem::path> update_install_path;
  qv::shell::PackageType package_type = qv::shell::built_package_type();
};

// Returns nothing on the first bad argument, after saying why on standard error. An option that
// needs a value but comes last fails its length check and ends up in the unknown-argument branch.
// A repeated option overwrites the earlier one, so of --sso-cache-dir and --sso-cache-off the
// later one counts.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--sts-endpoint" && i + 1 < argc) {
      options.sts_endpoint = argv[++i];
    } else if (arg == "--browser-fails") {
      options.browser_fails = true;
    } else if (arg == "--sso-oidc-endpoint" && i + 1 < argc) {
      options.sso_endpoints.oidc = argv[++i];
    } else if (arg == "--sso-portal-endpoint" && i + 1 < argc) {
      options.sso_endpoints.portal = argv[++i];
    } else if (arg == "--sso-device-code-only") {
      options.sso_device_code_only = true;
    } else if (arg == "--sso-no-browser") {
      options.sso_no_browser = true;
    } else if (arg == "--sso-cache-dir" && i + 1 < argc) {
      options.sso_cache = qv::accounts::CliCacheExplicit{argv[++i]};
    } else if (arg == "--sso-cache-off") {
      options.sso_cache = qv::accounts::CliCacheDisabled{};
    } else if (arg == "--browser-command" && i + 1 < argc) {
      options.browser_command = argv[++i];
    } else if (arg == "--plan-lifetime-ms" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      std::uint64_t ms = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
      // The number must fill the whole argument: for "10x" parsing stops at the x and the end
      // check refuses it, and an empty text or a minus sign fails outright. The limit is 24 x 60 x
      // 60 x 1000; zero is accepted.
      if (ec != std::errc() || end != text.data() + text.size() || ms > 86400000) {
        std::fprintf(stderr, "quorvane-ipc: --plan-lifetime-ms takes milliseconds up to a day\n");
        return std::nullopt;
      }
      options.plan_lifetime = std::chrono::milliseconds(ms);
    } else if (arg == "--start-connect-retry-ms" && i + 1 < argc) {
      const std::string_view text = argv[++i];
      std::uint64_t ms = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
      // As above, but zero is refused as well.
      if (ec != std::errc() || end != text.data() + text.size() || ms == 0 || ms > 300000) {
        std::fprintf(stderr, "quorvane-ipc: --start-connect-retry-ms takes milliseconds from 1 to 300000\n");
        return std::nullopt;
      }
      options.start_connect_retry = std::chrono::milliseconds(ms);
    } else if (arg == "--update-endpoint" && i + 1 < argc) {
      options.update_endpoint = argv[++i];
    } else if (arg == "--update-public-key" && i + 1 < argc) {
      options.update_public_key = argv[++i];
    } else if (arg == "--update-ca-file" && i + 1 < argc) {
      options.update_ca_file = std::filesystem::path(argv[++i]);
    } else if (arg == "--update-install-path" && i + 1 < argc) {
      options.update_install_path = std::filesystem::path(argv[++i]);
    } else if (arg == "--package-type" && i + 1 < argc) {
      const std::string_view name = argv[++i];
      auto type = qv::shell::package_type_from_name(name);
      // Both tests must pass, so a name the shell knows beyond these four is still refused.
      if (!type || !(name == "deb" || name == "rpm" || name == "appimage" || name == "none")) {
        std::fprintf(stderr, "quorvane-ipc: --package-type takes deb, rpm, appimage or none\n");
        return std::nullopt;
      }
      options.package_type = *type;
    } else {
      std::fprintf(stderr, "quorvane-ipc: unknown argument %s\n", argv[i]);
      return std::nullopt;
    }
  }
  return options;
}

// The outer optional tells whether the value was well formed, the inner one whether the dialog was
// answered. null gives a present but cancelled answer, [] an answer without paths, and ["/a", 1]
// nothing at all, since one item that is not a string spoils the list.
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

// The id is already JSON text and goes in as it is, quotes included for a string id; the text is
// escaped here.
void write_refusal(const std::shared_ptr<qv::driver::LineWriter>& out, const std::string& id, std::string_view text) {
  std::string line = "{\"id\":" + id + ",\"err\":";
  qv::json::append_json_string(line, text);
  out->write_line(line + "}");
}

// A repeat inside "request" is the command's to refuse, as in the window; any other spoils the line.
std::optional<qv::ipc::ArgumentFault> argument_fault(const qv::json::ReadError& repeated) {
  auto inner = qv::json::inside_member(repeated, "request");
  if (!inner) return std::nullopt;
  return qv::ipc::ArgumentFault{"request", inner->describe()};
}

// Builds an invocation from one line and hands it to the dispatcher. The caller has to make sure
// that id and cmd are present and that cmd is a string. The reply is created before dispatching,
// so the call is counted before the main loop can read a quit line.
void dispatch_call(const Value& line, std::optional<qv::ipc::ArgumentFault> fault, qv::ipc::Dispatcher& dispatcher,
                   const std::shared_ptr<qv::driver::LineWriter>& out,
                   const std::shared_ptr<qv::driver::CallCounter>& calls) {
  // Dumped rather than read as a string, so the id comes back with the type it had: 7 stays 7 and
  // "7" keeps its quotes.
  const std::string id = line["id"].dump();
  qv::ipc::Invocation call;
  call.argument_fault = std::move(fault);
  call.command = line["cmd"].get<std::string>();
  Value body = Value::object();
  // Of the caller's arguments only "request" is passed on; other members of the line do not reach
  // the command.
  if (auto it = line.find("request"); it != line.end()) body["request"] = *it;
  std::shared_ptr<qv::ipc::Channel> channel;
  // Only a literal true opens a channel; "channel": 1 is ignored.
  if (auto it = line.find("channel"); it != line.end() && it->is_boolean() && it->get<bool>()) {
    const std::string reference = std::string(qv::ipc::kChannelPrefix) + id;
    body["onEvent"] = reference;
    channel = qv::driver::make_channel(id, out);
    // The command gets the channel by naming the reference placed in its body, here the prefix
    // followed by the id; a different reference gets null. Asking again returns the same channel.
    call.open_channel = [reference, channel](std::string_view asked) -> std::shared_ptr<qv::ipc::Channel> {
      return asked == reference ? channel : nullptr;
    };
  }
  call.body = std::move(body);
  call.reply = qv::driver::make_reply(id, out, calls);
  // Copied first, because the call is moved away before the refusal may need its name.
  const std::string name = call.command;
  if (!dispatcher.ipc_invoke_dispatch(std::move(call))) {
    // The dispatcher drops an unknown call unanswered; answer it as the shell does.
    write_refusal(out, id, qv::webview::not_found_text(name));
  }
}

// The longest quit waits for open calls before the core is shut down; the wait ends as soon as
// none is open.
constexpr auto kCallsGrace = std::chrono::seconds(7);
// A second, shorter wait after the shut-down, for calls that end because of it.
constexpr auto kCancelledCallsGrace = std::chrono::seconds(2);

// What one input line asks for, read by value.
enum class LineKind { Call, Pick, Drop, Quit, Nothing, Mixed };

// Looks at which members are present and leaves their contents to the caller, except for quit.
// Either id or cmd makes the line a call, so an incomplete call can still be refused under its id.
// {"quit": false} asks for nothing.
LineKind kind_of(const Value& line) {
  const bool call = line.contains("id") || line.contains("cmd");
  const int controls = int(line.contains("pick")) + int(line.contains("drop")) + int(line.contains("quit"));
  // Two controls together, or a control beside a call, have no single meaning: {"id": 1, "quit":
  // true} is Mixed and does not quit.
  if (controls > 1 || (call && controls > 0)) return LineKind::Mixed;
  if (call) return LineKind::Call;
  if (line.contains("pick")) return LineKind::Pick;
  if (line.contains("drop")) return LineKind::Drop;
  if (auto it = line.find("quit"); it != line.end()) {
    return it->is_boolean() && it->get<bool>() ? LineKind::Quit : LineKind::Nothing;
  }
  return LineKind::Nothing;
}

}  // namespace

int main(int argc, char** argv) {
  // Without this, writing after the reader has closed the pipe would kill the process; now the
  // write fails and the line is given up.
  std::signal(SIGPIPE, SIG_IGN);
  qv::log::init_logging();
  auto options = parse_options(argc, argv);
  // Bad arguments end the run before the data directory is claimed.
  if (!options) return 2;

  auto env = qv::shell::process_environment();
  auto data_dir = qv::shell::app_data_dir(env);
  if (!data_dir) {
    std::fprintf(stderr, "quorvane-ipc: unknown path\n");
    return 1;
  }
  // Declared before the runtime and the core, so it is destroyed after them and the claim outlasts
  // their work. The relaunch also gets a pointer to it, to release it before starting the new
  // program.
  qv::InstanceLockSlot lock_slot;
  auto claim = qv::claim_single_instance(*data_dir);
  if (claim) {
    lock_slot.put(std::move(*claim));
  } else if (claim.error().kind() == qv::InstanceClaimError::Kind::AlreadyRunning) {
    std::fprintf(stderr, "Quorvane is already running. Open it from the system tray / menu bar.\n");
    // Another running instance is a normal outcome and exits with 0; any other claim failure below
    // is logged and the driver goes on without the lock.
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
  // Unlike the data directory, a missing config directory does not stop the start.
  if (!config_dir) std::fprintf(stderr, "no app config directory (unknown path); settings will not persist\n");

  qv::shell::CoreSetup setup;
  setup.data_dir = *data_dir;
  setup.config_dir = config_dir;
  setup.secrets = std::make_shared<qv::accounts::OsKeychain>(std::string(qv::shell::kProductName));
  setup.browser =
      std::make_shared<qv::driver::PrintingBrowserOpener>(out, options->browser_fails, options->browser_command);
  setup.picker = picker;
  setup.sts_endpoint = options->sts_endpoint;
  setup.sso_endpoints = options->sso_endpoints;
  setup.sso_device_code_only = options->sso_device_code_only;
  // The option says no browser while the setup asks whether to open one, hence the negation.
  setup.sso_open_browser = !options->sso_no_browser;
  setup.sso_cache = options->sso_cache;
  if (options->plan_lifetime) setup.plan_lifetime = *options->plan_lifetime;
  if (options->start_connect_retry) setup.start_connect_retry_first = *options->start_connect_retry;
  // Taken from the options, so a run can act as another package type than the one it was built as.
  setup.flavour = qv::shell::install_flavour_for(options->package_type);
  setup.update_endpoint = options->update_endpoint;
  setup.update_public_key = options->update_public_key;
  setup.update_ca_file = options->update_ca_file;
  auto core = qv::shell::build_and_start_core(runtime, std::move(setup));
  if (!core) {
    std::fprintf(stderr, "Failed to setup app: %s\n", qv::core_error_display(core.error()).c_str());
    return 1;
  }
  auto state = std::make_shared<qv::ipc::ManagedCore>();
  // Filled before the dispatcher exists and before a line is read, so no call comes ahead of the
  // core.
  state->manage(*core);
  qv::shell::start_background_work(runtime, *core);
  qv::ipc::ShellHooks hooks;
  // Runs before any line is read, so it cannot meet an install that a call of this run has
  // started.
  if (options->update_install_path) qv::shell::remove_leftover_updates(*options->update_install_path);
  {
    // Read back from the core rather than from the options, so the installer works with the same
    // settings as the core.
    const qv::updater::UpdaterConfig& updates = (*core)->updater_config;
    auto facility = std::make_shared<const qv::shell::UpdaterFacility>(
        qv::shell::UpdaterFacilitySettings{updates.endpoint, updates.public_key, updates.ca_file,
                                           updates.current_version, updates.flavour, options->update_install_path});
    // The runtime and the lock slot are passed as plain pointers to locals of main and must stay
    // alive while an install can still ask for a relaunch. argv goes along so the new program gets
    // the same arguments.
    hooks.update_installer = qv::driver::driver_update_installers(
        facility, {&runtime, *core, &lock_slot, options->update_install_path, argv});
  }
  qv::ipc::Dispatcher dispatcher(runtime.executor(), state, std::move(hooks));

  std::string text;
  // The end of input leaves the loop just as quit does and takes the same way out below.
  while (std::getline(std::cin, text)) {
    if (text.empty()) continue;
    // A repeated member does not fail the parse but is noted, so the line's id can still be used
    // to answer it.
    auto read = qv::json::parse_noting_repeats(text, qv::webview::kMaxMessageBytes);
    if (!read || !read->value.is_object()) {
      std::fprintf(stderr, "quorvane-ipc: ignoring a line that is not a JSON object\n");
      continue;
    }
    const Value& line = read->value;
    std::optional<qv::ipc::ArgumentFault> fault;
    // A repeat inside "request" becomes a fault that travels with the call; a repeat anywhere else
    // leaves the fault empty, and the check below refuses the line.
    if (read->repeated) fault = argument_fault(*read->repeated);
    const LineKind kind = kind_of(line);
    // Tested before any kind is acted on, so a spoiled or mixed line never quits, queues an answer
    // or starts a call.
    if ((read->repeated && !fault) || kind == LineKind::Mixed) {
      // Answered when it names a call, so a caller never waits for it.
      if (auto id = line.find("id"); id != line.end())
        write_refusal(out, id->dump(), qv::webview::invalid_message_text());
      else
        std::fprintf(stderr, "quorvane-ipc: ignoring a line that is not a valid call\n");
      continue;
    }
    if (kind == LineKind::Quit) break;
    if (kind == LineKind::Pick) {
      // Moves on at once: the answer goes to a dialog already waiting or is kept for the next one.
      // A malformed value is skipped silently.
      if (auto answer = pick_answer(line["pick"])) picker->queue(std::move(*answer));
      continue;
    }
    if (kind == LineKind::Drop) {
      // Delivered as the window does: the drop task runs on the runtime, unawaited.
      if (auto paths = pick_answer(line["drop"]); paths && *paths) {
        runtime.spawn(qv::transfer::on_files_dropped((*core)->drops, std::move(**paths)));
      }
      continue;
    }
    // Only here are all of dispatch_call's conditions met.
    if (kind == LineKind::Call && line.contains("id") && line.contains("cmd") && line["cmd"].is_string()) {
      dispatch_call(line, std::move(fault), dispatcher, out, calls);
      continue;
    }
    // There is an id but cmd is missing or not a string; the refusal goes out under that id so the
    // caller is not left waiting.
    if (kind == LineKind::Call && line.contains("id")) {
      write_refusal(out, line["id"].dump(), qv::webview::invalid_message_text());
      continue;
    }
    // Without an id there is nobody to answer, so lines such as {"cmd": "x"} or {"quit": false}
    // are reported on standard error only.
    std::fprintf(stderr, "quorvane-ipc: ignoring a line without id and cmd\n");
  }

  // Bounded whatever is in flight: calls get a while to answer, then sync its grace, then what
  // still runs is cancelled (a transfer cut off resumes from its journal at the next start).
  calls->wait_until_idle_for(kCallsGrace);
  QV_INFO("quorvane_lib", "stopping sync", qv::log::field("reason", "quit"));
  (void)runtime.block_on((*core)->shutdown(std::chrono::seconds(5)));
  // The shut-down may have ended calls that were still open; their last lines need the runtime, so
  // it is stopped only after this wait. With no call open the wait returns at once.
  calls->wait_until_idle_for(kCancelledCallsGrace);
  qv::shell::stop_runtime_for_exit(runtime);
  return 0;
}
