#include "shell/core_setup.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <string>
#include <vector>

#include "base/async/spawn.h"
#include "base/async/task_end.h"
#include "base/text/unicode_space.h"
#include "core/log/log.h"
#include "core/settings/settings.h"
#include "core/sync/engine/sync_engine.h"
#include "platform/aws/http/http_client.h"

namespace qv::shell {
namespace {

constexpr std::string_view kSetupTarget = "quorvane_lib::setup";

// Holds the core until the retirement of old journals is done; nobody waits for it.
boost::asio::awaitable<void> resume_transfers_at_start(std::shared_ptr<Core> core) {
  co_await core->resume_transfers_at_start();
}

// Connects, as selecting it does, each account a sync job will want; one that needs the user
// (an MFA code, an expired sign-in) is left with the status that says so.
boost::asio::awaitable<void> connect_account_at_start(std::shared_ptr<Core> core, std::string account_context_id) {
  QV_INFO(kSetupTarget, "connecting a sync job's account at start", log::field("context", account_context_id));
  // A failure is the account's status now, and the connect has logged it.
  auto connect = core->connect_account_at_start(std::move(account_context_id));
  co_await std::move(connect);
}

boost::asio::awaitable<void> connect_sync_accounts(std::shared_ptr<Core> core) {
  const boost::asio::any_io_executor executor = co_await boost::asio::this_coro::executor;
  // Each on its own: one slow endpoint holds up no other account.
  auto listed = core->sync_accounts_to_connect();
  std::vector<std::string> ids = co_await std::move(listed);
  for (std::string& id : ids) {
    async::spawn_task(executor, connect_account_at_start(core, std::move(id)),
                      async::TaskEnd(executor, "the connect of a sync job's account"));
  }
}

// Every task of the runtime, its lanes' too, reports here an exception that escaped it.
void log_escaped_tasks(async::Runtime& runtime) {
  auto report = [](std::string_view task, std::string_view what) {
    QV_ERROR("quorvane_core::service", "a task ended with an exception", log::field("task", task),
             log::display("error", std::string(what)));
  };
  async::attach_escape_reporter(runtime.executor(), report);
  for (const auto& lane : runtime.lane_executors()) async::attach_escape_reporter(lane, report);
}

}  // namespace

std::expected<std::shared_ptr<Core>, CoreError> build_and_start_core(async::Runtime& runtime, CoreSetup setup) {
  log_escaped_tasks(runtime);
  CoreConfig config;
  config.version = std::string(kAppVersion);
  config.account_options.data_dir = setup.data_dir;
  config.account_options.sts_endpoint = setup.sts_endpoint;
  config.account_options.secret_store = std::move(setup.secrets);
  config.account_options.sso_endpoints = std::move(setup.sso_endpoints);
  config.account_options.sso_open_browser = setup.sso_open_browser;
  config.account_options.sso_device_code_only = setup.sso_device_code_only;
  config.account_options.sso_cache = std::move(setup.sso_cache);
  // One client for every STS and sign-in request and connect check; S3 requests have pools of
  // their own. Plain http is still refused by the endpoint layer for anything but loopback hosts.
  aws::http::HttpClientOptions http_options;
  http_options.allow_plain_http = true;
  http_options.trust = aws::http::aws_client_trust();
  auto http = aws::http::HttpClient::create(runtime.executor(), http_options);
  if (!http) return std::unexpected(CoreError::internal("The program could not set up its network client."));
  auto shared_http = std::make_shared<aws::http::HttpClient>(std::move(*http));
  config.account_options.http = shared_http;
  config.browser = std::move(setup.browser);
  config.plan_lifetime = setup.plan_lifetime;
  config.start_connect_retry.first = setup.start_connect_retry_first;
  auto core = std::make_shared<Core>(std::move(config));
  core->browse.clients->attach_runtime(runtime.executor());
  core->browse.clients->attach_transfer_lanes(runtime.lane_executors());

  core->updater_config = updater::build_updater_config(core->version, setup.flavour);
  if (setup.update_endpoint) core->updater_config.endpoint = *setup.update_endpoint;
  if (setup.update_public_key)
    core->updater_config.public_key = std::string(trim_unicode_space(*setup.update_public_key));
  core->updater_config.ca_file = setup.update_ca_file;
  core->update_installed.store(false);
  core->tray_available.store(setup.tray_available);
  if (setup.picker) core->file_picker = std::move(setup.picker);
  if (setup.config_dir) {
    core->settings = load_settings(*setup.config_dir / "settings.json");
    core->config_dir = setup.config_dir;
  }
  // sync-jobs.json lives in the data directory, which every run has.
  core->sync = sync::load_sync_jobs(core->grants, core->account_directory, core->data_dir, core->data_dir);

  auto started = runtime.block_on(core->start());
  if (!started) return std::unexpected(CoreError::internal("The program's runtime stopped during start-up."));
  if (!*started) return std::unexpected(std::move(started->error()));
  return core;
}

void start_background_work(async::Runtime& runtime, const std::shared_ptr<Core>& core) {
  async::spawn_task(runtime.executor(), resume_transfers_at_start(core),
                    async::TaskEnd(runtime.executor(), "the resume of transfers"));
  core->start_sync_scheduler(runtime.executor());
  // After the scheduler: its listener makes a job that already waited for the account due again.
  async::spawn_task(runtime.executor(), connect_sync_accounts(core),
                    async::TaskEnd(runtime.executor(), "the connect of sync jobs' accounts"));
}

void stop_runtime_for_exit(async::Runtime& runtime) {
  if (const std::size_t left = runtime.stop(); left > 0) {
    QV_WARN("quorvane_lib", "quitting with blocking work still running; it is abandoned to the exit",
            log::field("threads", left));
  }
}

}  // namespace qv::shell
