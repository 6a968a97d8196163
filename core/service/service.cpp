/*
 * Builds the service object and wires its parts together by shared pointers. Browsing, deletes,
 * copies and transfers all get the same S3 client cache, so a client or region that one of them
 * obtains serves the others, and forgetting an account clears it for all four. The grant table is
 * shared in the same way by transfers, sync and drops.
 */
#include "core/service/service.h"

#include "base/async/clock.h"
#include "core/copy/copy_engines.h"

#include "core/transfer/journal/journal_retire.h"
#include "core/transfer/journal/journal_store.h"

namespace qv {

Core::Core(CoreConfig config)
    : version(std::move(config.version)),
      data_dir(config.account_options.data_dir),
      browser(std::move(config.browser)),
      start_connect_retry(config.start_connect_retry),
      plan_lifetime(config.plan_lifetime) {
  // The options are moved away here; data_dir was copied out of them in the initialiser list and
  // is what the later steps use.
  accounts = std::make_shared<accounts::AccountManager>(std::move(config.account_options));
  account_directory = accounts;

  auto clients = std::make_shared<s3::S3Clients>(account_directory);
  browse.clients = clients;
  browse.listings = std::make_shared<browse::ListingRegistry>();

  deletes.clients = clients;
  deletes.running = std::make_shared<del::RunningDeletes>();
  deletes.plans = std::make_shared<del::DeletePlanStore>(plan_lifetime);

  copies.clients = clients;
  copies.plans = std::make_shared<copy::CopyPlanStore>();
  copies.plan_lifetime = plan_lifetime;

  grants = std::make_shared<transfer::GrantTable>();

  auto journals = std::make_shared<transfer::JournalStore>(data_dir / "transfers");
  // The aborter is set while the store is still held by this local pointer, before transfers takes
  // it over.
  journals->abort_replaced = transfer::replaced_upload_aborter(clients);
  transfers = std::make_shared<transfer::TransferContext>();
  transfers->clients = clients;
  transfers->grants = grants;
  transfers->journals = std::move(journals);
  transfers->limit = std::make_shared<transfer::TransferLimit>(8);
  transfers->queue = std::make_shared<transfer::TransferQueue>();
  transfers->clock = std::make_shared<async::SystemClock>();
  // The engines take the clock from transfers, so it must be set first.
  transfers->engines = copy::make_engines(transfers->clock);

  sync = sync::load_sync_jobs(grants, account_directory, data_dir, std::nullopt);
  drops = std::make_shared<transfer::DropListeners>(grants);
  file_picker = std::make_shared<transfer::NoFilePicker>();
  settings = std::make_shared<SettingsStore>();
  updater_config = updater::build_updater_config(version, updater::InstallFlavour::SelfUpdating);
}

}  // namespace qv
