// The one service object of the running program: it owns every store, table, queue and
// registry that the IPC commands work on, and the platform objects the shell hands in.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/accounts/connect/mfa_submit.h"
#include "core/accounts/edit/add_request.h"
#include "core/accounts/edit/locations.h"
#include "core/accounts/registry/account_manager.h"
#include "core/accounts/registry/account_view.h"
#include "core/browse/listing_registry.h"
#include "core/copy/copy_plan_store.h"
#include "core/delete/delete_services.h"
#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"
#include "core/service/browser_opener.h"
#include "core/service/service_start_connect.h"
#include "core/settings/settings.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/scheduler/scheduler_state.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/updater/update_records.h"
#include "core/updater/updater_config.h"

namespace qv {

struct CoreConfig {
  std::string version;
  accounts::AccountOptions account_options;
  std::chrono::milliseconds plan_lifetime{std::chrono::seconds(600)};
  std::shared_ptr<BrowserOpener> browser;
  StartConnectRetry start_connect_retry;
};

struct BrowseServices {
  std::shared_ptr<s3::S3Clients> clients;
  std::shared_ptr<browse::ListingRegistry> listings;
  std::atomic<std::uint64_t> listing_counter{0};
};

class Core {
 public:
  // Builds every part and wires them; does no I/O and cannot fail.
  explicit Core(CoreConfig config);
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Loads the stored accounts, seeds the regions of manual locations and prunes transfer
  // journals nothing could read. Run once, before any command.
  boost::asio::awaitable<std::expected<void, CoreError>> start();
  boost::asio::awaitable<void> seed_location_regions();
  // The background work after start: retires transfer journals older than 14 days.
  boost::asio::awaitable<void> resume_transfers_at_start();
  // Starts the one scheduler task unless quitting or already running.
  void start_sync_scheduler(const boost::asio::any_io_executor& runtime);
  // The accounts that enabled sync jobs use, still not connected in this run, that connected in
  // an earlier one: start-up connects them in the background so their jobs run unattended.
  boost::asio::awaitable<std::vector<std::string>> sync_accounts_to_connect();
  // Connects one of those as selecting it does. A connect that could not reach the network is
  // tried again after start_connect_retry's growing wait, until it connects, fails for a reason
  // the user must see to, the user acts on the account, or the program quits.
  boost::asio::awaitable<void> connect_account_at_start(std::string account_context_id);
  // Marks the core as quitting, stops the scheduler and waits up to `grace` for its cycles.
  boost::asio::awaitable<void> shutdown(std::chrono::milliseconds grace);

  // The application commands.
  struct AppInfo {
    std::string app_version;
    bool tray_available = false;
    // Where this build looks for updates and keeps its legal pages, for the page to show.
    std::string update_endpoint;
    std::string licence_terms_address;
    std::string privacy_notice_address;
    // What this build does about updates: "SelfUpdating", "PackageManaged" or "NotConfigured".
    std::string update_support;
  };
  AppInfo app_info() const;
  boost::asio::awaitable<std::expected<void, CoreError>> app_open_licence_terms();
  boost::asio::awaitable<std::expected<void, CoreError>> app_open_privacy_notice();

  // The account commands.
  boost::asio::awaitable<std::vector<accounts::AccountView>> accounts_list();
  boost::asio::awaitable<std::expected<std::string, CoreError>> accounts_list_profiles();
  boost::asio::awaitable<std::expected<accounts::AccountView, CoreError>> accounts_add(
      accounts::AddAccountRequest request);
  // The cleanup warning, none when every stored secret was deleted.
  boost::asio::awaitable<std::expected<std::optional<std::string>, CoreError>> accounts_remove(
      std::string account_context_id);
  boost::asio::awaitable<std::expected<accounts::AccountView, CoreError>> accounts_connect(
      std::string account_context_id);
  // The connect of accounts_connect, made by the program rather than the user.
  boost::asio::awaitable<std::expected<accounts::AccountView, CoreError>> connect_account(
      std::string account_context_id);
  boost::asio::awaitable<std::expected<accounts::AccountView, CoreError>> accounts_submit_mfa(
      accounts::SubmitMfaRequest request);
  boost::asio::awaitable<std::expected<std::vector<accounts::ManualLocation>, CoreError>> accounts_set_locations(
      accounts::SetLocationsRequest request);

  // The updater commands. A relaunch that succeeds is under way: its caller answers nothing.
  boost::asio::awaitable<std::expected<updater::UpdateCheckResult, CoreError>> updates_check();
  boost::asio::awaitable<std::expected<void, CoreError>> updates_install(
      updater::InstallUpdateRequest request, std::shared_ptr<const updater::UpdateProgressSink> progress,
      std::shared_ptr<updater::UpdateInstaller> installer);
  std::expected<void, CoreError> updates_relaunch(const std::shared_ptr<updater::UpdateInstaller>& installer);

  // Fields in declaration order, which is the order of release.
  std::string version;
  std::shared_ptr<accounts::AccountManager> accounts;
  BrowseServices browse;
  del::DeleteServices deletes;
  copy::CopyServices copies;
  std::shared_ptr<transfer::GrantTable> grants;
  std::shared_ptr<transfer::FilePicker> file_picker;
  std::shared_ptr<transfer::DropListeners> drops;
  std::shared_ptr<transfer::TransferContext> transfers;
  std::shared_ptr<sync::SyncEngine> sync;
  std::mutex scheduler_mutex;
  std::shared_ptr<sync::SyncScheduler> scheduler;
  std::shared_ptr<const accounts::AccountDirectory> account_directory;
  std::filesystem::path data_dir;
  std::optional<std::filesystem::path> config_dir;
  std::shared_ptr<SettingsStore> settings;
  updater::UpdaterConfig updater_config;
  std::shared_ptr<BrowserOpener> browser;
  StartConnectRetry start_connect_retry;
  AccountsActedOn accounts_acted_on;

  std::chrono::milliseconds plan_lifetime;
  std::atomic<bool> update_installed{false};
  std::atomic<bool> file_dialog_open{false};
  std::atomic<bool> tray_available{false};
  std::atomic<bool> quitting{false};
};

}  // namespace qv
