/*
 * Translates between relative keys and local paths without ever altering a name: what would not
 * survive as it is gets refused, not rewritten. local_path_for_sync_key leads from a key to a path
 * and relative_key_path from a path to a key, while check_sync_file_name puts a local file through
 * the same downward mapping that keys must pass.
 */
#include "core/sync/scan/sync_names.h"

#include "base/text/utf8.h"
#include "core/transfer/journal/partial_file.h"
#include "core/transfer/local/local_path.h"
#include "core/validate/request_fields.h"

namespace qv::sync {
namespace {

// The limit counts bytes, not characters: 128 letters of two bytes each make 256 and are refused.
// A NUL is refused because system calls would end the name there.
bool holds_as_local_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= transfer::kMaxNameBytes &&
         name.find('\0') == std::string_view::npos && is_valid_utf8(name) && !transfer::is_partial_download_name(name);
}

}  // namespace

// "docs", "docs/" and "docs//" all give "docs/", so a listing cannot also match "docs2/a". Both ""
// and "/" give an empty prefix.
std::string sync_key_prefix(std::string_view stored_prefix) {
  while (!stored_prefix.empty() && stored_prefix.back() == '/') stored_prefix.remove_suffix(1);
  if (stored_prefix.empty()) return {};
  std::string prefix(stored_prefix);
  prefix += '/';
  return prefix;
}

std::expected<void, CoreError> check_key_text(std::string_view key_prefix, std::string_view relative) {
  std::string key;
  key.reserve(key_prefix.size() + relative.size());
  key += key_prefix;
  key += relative;
  return validate::validate_text_field("key", key);
}

bool key_names_hold_as_local_names(std::string_view relative_key) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative_key.find('/', start);
    // An empty name fails, so "a//b", "/a", "a/" and the empty key are all refused. At the last
    // name slash is npos, and substr stops at the end of the key.
    if (!holds_as_local_name(relative_key.substr(start, slash - start))) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

std::expected<std::filesystem::path, CoreError> local_path_for_sync_key(const std::filesystem::path& folder,
                                                                        std::string_view relative_key) {
  if (auto bounds = transfer::check_key_bounds(relative_key); !bounds) {
    return std::unexpected(std::move(bounds.error()));
  }
  if (!key_names_hold_as_local_names(relative_key)) {
    return std::unexpected(CoreError::path_rejected(
        std::string(relative_key), PathRejectedReason::InvalidCharacter,
        "That name cannot be stored on this system exactly as it is in the bucket, so sync left it alone."));
  }
  std::filesystem::path path = folder;
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative_key.find('/', start);
    // The check above has ruled out empty names and "..", and no name holds a "/", so each step
    // goes exactly one level down and the path cannot leave the folder.
    path /= relative_key.substr(start, slash - start);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (auto length = transfer::check_local_path_length(relative_key, path); !length) {
    return std::unexpected(std::move(length.error()));
  }
  return path;
}

std::expected<void, CoreError> check_sync_file_name(const std::filesystem::path& folder, std::string_view key_prefix,
                                                    std::string_view relative) {
  // The text check covers prefix and name joined, as the limits apply to the full key; the local
  // check sees the relative part alone.
  if (auto key = check_key_text(key_prefix, relative); !key) return key;
  if (auto local = local_path_for_sync_key(folder, relative); !local) return std::unexpected(std::move(local.error()));
  return {};
}

std::optional<std::string> relative_key_path(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto below = transfer::components_below(folder, path);
  if (!below) return std::nullopt;
  std::string joined;
  for (const std::filesystem::path& part : *below) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    // A ".." is refused, not resolved, so "sub/../a.txt" gives none while "sub/./a.txt" gives
    // "sub/a.txt".
    if (name == ".." || name == "/" || !is_valid_utf8(name)) return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += name;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace qv::sync
