/*
 * Translates between bucket keys and paths below a local sync folder, in both directions. A key
 * whose name would have to change on disk is refused, and a path that cannot be written as a key
 * yields none. Key limits are checked on the prefix and the relative part joined, not on either
 * alone.
 */
#include "core/sync/sync_names.h"

#include "core/log/utf8.h"
#include "core/transfer/local_path.h"
#include "core/validate/request_fields.h"

namespace qv::sync {

// Any run of trailing slashes becomes one: "photos//" gives "photos/", while "/" gives an empty
// prefix.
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

std::expected<std::filesystem::path, CoreError> local_path_for_sync_key(const std::filesystem::path& folder,
                                                                        std::string_view relative_key) {
  auto mapped = transfer::local_path_for_key(folder, relative_key);
  if (!mapped) return std::unexpected(std::move(mapped.error()));
  // A file stored under a changed name would read back through relative_key_path as a different
  // key.
  if (mapped->remapped_name) {
    return std::unexpected(CoreError::path_rejected(
        std::string(relative_key), PathRejectedReason::InvalidCharacter,
        "That name cannot be stored on this system exactly as it is in the bucket, so sync left it alone."));
  }
  return std::move(mapped->path);
}

std::optional<std::string> relative_key_path(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto below = transfer::components_below(folder, path);
  if (!below) return std::nullopt;
  std::string joined;
  for (const std::filesystem::path& part : *below) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    // One bad component rejects the whole path, since skipping it would yield the key of another
    // file.
    if (name == ".." || name == "/" || !log::is_valid_utf8(name)) return std::nullopt;
    if (!joined.empty()) joined += '/';
    joined += name;
  }
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace qv::sync
