/*
 * Stores the sync folder's device and inode as an unknown member of the baseline and reads them
 * back in two ways. recorded_sync_folder takes them from a loaded baseline, while
 * trailing_sync_folder picks them out of the last bytes of the raw text without parsing the rest.
 * The second depends on the exact bytes encode_baseline_file writes, so the two have to change
 * together.
 */
#include "core/sync/state/baseline_folder.h"

#include <algorithm>
#include <charconv>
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

// A JSON integer as a save writes one: digits only, no leading zero.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // "0" passes and "07" does not. A number past 64 bits fails in from_chars below, and `text` is
  // moved on only after success.
  if (digits == 0 || (digits > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  if (std::from_chars(text.data(), text.data() + digits, value).ec != std::errc{}) return std::nullopt;
  text.remove_prefix(digits);
  return value;
}

bool take(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

}  // namespace

std::optional<transfer::FolderIdentity> trailing_sync_folder(std::string_view text) {
  constexpr std::string_view kLead = ",\"folderIdentity\":{\"device\":";
  // The record and the object's end fit in this much; nothing longer is looked at.
  constexpr std::size_t kTail = 96;
  // The longest record is 28 bytes of lead, 20 digits, 9 bytes up to the inode, 20 digits and 3
  // closing bytes, 80 in all. The minimum lets a shorter text be taken whole.
  const std::string_view tail = text.substr(text.size() - std::min(text.size(), kTail));
  const std::size_t at = tail.rfind(kLead);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = tail.substr(at + kLead.size());
  auto device = take_number(rest);
  if (!device || !take(rest, ",\"inode\":")) return std::nullopt;
  auto inode = take_number(rest);
  // One brace closes the record and one the file, so a further member or a missing line feed gives
  // none.
  if (!inode || rest != "}}\n") return std::nullopt;
  return transfer::FolderIdentity{*device, *inode};
}

std::optional<transfer::FolderIdentity> recorded_sync_folder(const SyncBaseline& baseline) {
  auto found = baseline.extra().find(kFolderMember);
  // A record with a third member is not one this build understands, so it counts as none.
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
  // With no entries the record waits in memory and goes out with the first save a counted change
  // causes.
  baseline.set_member(std::string(kFolderMember), std::move(record), !baseline.entries().empty());
}

}  // namespace qv::sync
