// Building and starting the one Core, as the window and the headless driver both do.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/async/runtime.h"
#include "core/accounts/secrets/secret_store.h"
#include "core/errors/core_error.h"
#include "core/service/browser_opener.h"
#include "core/service/service.h"
#include "core/transfer/grants/grants.h"
#include "core/updater/updater_config.h"

namespace qv::shell {

inline constexpr std::string_view kAppVersion = "0.4.1";
inline constexpr std::string_view kProductName = "Quorvane";

struct CoreSetup {
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> config_dir;
  std::shared_ptr<accounts::SecretStore> secrets;
  std::shared_ptr<BrowserOpener> browser;
  std::shared_ptr<transfer::FilePicker> picker;
  updater::InstallFlavour flavour = updater::InstallFlavour::SelfUpdating;
  bool tray_available = false;
  std::optional<std::string> sts_endpoint;
  // Sign-in: the browser is opened and the code flow preferred; tests redirect the services
  // and the AWS CLI's cache.
  accounts::SsoEndpoints sso_endpoints;
  bool sso_open_browser = true;
  bool sso_device_code_only = false;
  accounts::CliCacheLocation sso_cache = accounts::CliCachePlatformDefault{};
  // Test update service: replaces the built-in endpoint, key and system CA store.
  std::optional<std::string> update_endpoint;
  std::optional<std::string> update_public_key;
  std::optional<std::filesystem::path> update_ca_file;
  // How long a copy or delete plan may wait to be queued; tests shorten it.
  std::chrono::milliseconds plan_lifetime{std::chrono::seconds(600)};
  // The first wait before a start-up connect that found no network is tried again; tests
  // shorten it.
  std::chrono::milliseconds start_connect_retry_first = StartConnectRetry{}.first;
};

// Builds Core, gives it the platform objects, loads the settings from the configuration
// directory and the sync jobs from the data directory, and runs Core::start to completion from the calling thread.
std::expected<std::shared_ptr<Core>, CoreError> build_and_start_core(async::Runtime& runtime, CoreSetup setup);

// Spawns the start-up journal retirement, starts the sync scheduler and connects the accounts
// its jobs use.
void start_background_work(async::Runtime& runtime, const std::shared_ptr<Core>& core);

// The last step of every way of ending, after Core::shutdown: stops the runtime and says what
// blocking work was left running (a read stuck on a dead mount does not hold the exit).
void stop_runtime_for_exit(async::Runtime& runtime);

}  // namespace qv::shell
