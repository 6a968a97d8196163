// The tray's shared state and its sync status line.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/sync/engine/sync_engine.h"

namespace qv::shell {

struct TrayShell {
  std::atomic<bool> tray_available{false};
  std::atomic<bool> keep_running_in_tray{false};
  std::atomic<bool> quitting{false};
  // The tray host left while the tray was available; a returning host makes it available again.
  std::atomic<bool> host_lost{false};
  std::mutex status_mutex;
  std::string last_status;
};

struct SyncSummary {
  std::size_t enabled = 0;
  std::size_t need_attention = 0;
  std::size_t syncing = 0;
  std::size_t waiting = 0;
};

SyncSummary sync_summary(const sync::SyncEngine& engine);
SyncSummary summarise_jobs(const std::vector<sync::StoredJob>& jobs, const std::vector<sync::SyncJobState>& states);
std::string tray_status_text(const SyncSummary& summary);
// Stores the text and answers whether it differs from the one stored before.
bool remember_tray_status(TrayShell& tray, const std::string& text);

}  // namespace qv::shell
