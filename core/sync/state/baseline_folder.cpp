#include "core/sync/state/baseline_folder.h"

#include <cstdint>
#include <string_view>

namespace qv::sync {
namespace {

constexpr std::string_view kFolderMember = "folderIdentity";

std::optional<std::uint64_t> unsigned_member(const json::Value& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_number_unsigned()) return std::nullopt;
  return found->get<std::uint64_t>();
}

}  // namespace

std::optional<transfer::FolderIdentity> recorded_sync_folder(const SyncBaseline& baseline) {
  auto found = baseline.extra().find(kFolderMember);
  if (found == baseline.extra().end() || !found->second.is_object() || found->second.size() != 2) return std::nullopt;
  auto device = unsigned_member(found->second, "device");
  auto inode = unsigned_member(found->second, "inode");
  if (!device || !inode) return std::nullopt;
  return transfer::FolderIdentity{*device, *inode};
}

void record_sync_folder(SyncBaseline& baseline, const transfer::FolderIdentity& folder) {
  json::Value record = json::Value::object();
  record["device"] = folder.device;
  record["inode"] = folder.inode;
  baseline.set_member(std::string(kFolderMember), std::move(record), !baseline.entries().empty());
}

}  // namespace qv::sync
