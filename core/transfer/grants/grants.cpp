/*
 * Keeps a bounded in-memory table from grant ids to local paths and checks each use of an id
 * against the access it was granted for. Storing queues the id by age and may push out the oldest
 * grants; finding copies the entry out under the map lock, so callers hold no reference into the
 * table. An unknown id and a wrong access give the caller the same error, and only the log tells
 * them apart.
 */
#include "core/transfer/grants/grants.h"

#include "base/text/utf8.h"
#include "core/log/log.h"

namespace qv::transfer {
namespace {
constexpr std::string_view kGrantsTarget = "quorvane_core::transfer::grants";
}

std::string_view grant_access_name(GrantAccess access) {
  switch (access) {
    case GrantAccess::Read:
      return "Read";
    case GrantAccess::Write:
      return "Write";
    case GrantAccess::Sync:
      return "Sync";
  }
  return "Read";
}

std::string path_text(const std::filesystem::path& path) { return repair_utf8(path.native()); }

GrantEntry GrantTable::store(GrantEntry entry) {
  std::lock_guard map_lock(map_mutex_);
  std::lock_guard order_lock(order_mutex_);
  // Makes room before inserting, so the table stays within kMaxGrants: with 4096 stored, the front
  // id leaves both containers and the new one fits. Both locks are held throughout to keep map and
  // queue in step. Ids must be unique, since the queue would hold a repeated id twice while the
  // map holds it once.
  while (order_.size() >= kMaxGrants) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  // Queued before the entry is moved into the map, while its id is still intact.
  order_.push_back(entry.grant_id);
  auto [it, inserted] = entries_.insert_or_assign(entry.grant_id, std::move(entry));
  return it->second;
}

std::optional<GrantEntry> GrantTable::find(std::string_view grant_id) const {
  std::lock_guard lock(map_mutex_);
  auto it = entries_.find(std::string(grant_id));
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t GrantTable::size() const {
  std::lock_guard lock(map_mutex_);
  return entries_.size();
}

Grant grant_record(const GrantEntry& entry) {
  return Grant{entry.grant_id, path_text(entry.path), entry.is_dir, entry.size, entry.access};
}

CoreError outside_grant_error(std::string_view grant_id) {
  return CoreError::path_rejected(std::string(grant_id), PathRejectedReason::OutsideGrant,
                                  "That location was not chosen by the user. Pick the file or folder again.");
}

std::expected<GrantEntry, CoreError> resolve_grant(const GrantTable& table, std::string_view grant_id,
                                                   GrantAccess access) {
  std::optional<GrantEntry> entry = table.find(grant_id);
  if (!entry) return std::unexpected(outside_grant_error(grant_id));
  // The access must match exactly: a Sync grant serves neither as Read nor as Write.
  if (entry->access != access) {
    QV_WARN(kGrantsTarget, "a grant was used in the wrong direction", log::field("grant_id", grant_id),
            log::display("granted", std::string(grant_access_name(entry->access))),
            log::display("requested", std::string(grant_access_name(access))));
    return std::unexpected(outside_grant_error(grant_id));
  }
  return std::move(*entry);
}

boost::asio::awaitable<std::vector<std::filesystem::path>> NoFilePicker::pick_upload_files() {
  co_return std::vector<std::filesystem::path>{};
}
boost::asio::awaitable<std::optional<std::filesystem::path>> NoFilePicker::pick_upload_folder() {
  co_return std::nullopt;
}
boost::asio::awaitable<std::optional<std::filesystem::path>> NoFilePicker::pick_download_dir() {
  co_return std::nullopt;
}
boost::asio::awaitable<std::optional<std::filesystem::path>> NoFilePicker::pick_sync_folder() {
  co_return std::nullopt;
}

}  // namespace qv::transfer
