/*
 * Rebuilds a relative path as an object key, one component at a time, so that separators, "."
 * parts and trailing slashes of the local path do not reach the key. A component that could leave
 * the picked folder, or bytes that are not UTF-8, end the build with an error. The prefix is put
 * in front last, and the result then has to pass the shared text check.
 */
#include "core/transfer/enqueue/upload_walk_key.h"

#include "base/text/utf8.h"
#include "core/transfer/grants/grants.h"
#include "core/validate/request_fields.h"

namespace qv::transfer {

std::expected<std::string, CoreError> file_name_to_key(std::string_view key_prefix,
                                                       const std::filesystem::path& relative) {
  while (!key_prefix.empty() && key_prefix.back() == '/') key_prefix.remove_suffix(1);
  // Errors carry this repaired text, because the raw name may not be valid UTF-8.
  const std::string shown = path_text(relative);
  std::string joined;
  bool any = false;
  // With the prefix "a/b//" and the path "./c/d.txt", "." is skipped and the key becomes
  // "a/b/c/d.txt".
  for (const auto& component : relative) {
    const std::string& name = component.native();
    if (name.empty() || name == ".") continue;  // a trailing separator reads as an empty name
    if (name == ".." || component.has_root_directory() || name == "/") {
      return std::unexpected(CoreError::path_rejected(shown, PathRejectedReason::Traversal,
                                                      "That file is not inside the folder you chose."));
    }
    if (!is_valid_utf8(name)) {
      return std::unexpected(
          CoreError::path_rejected(shown, PathRejectedReason::InvalidCharacter,
                                   "That file name is not valid UTF-8 and cannot become an object key."));
    }
    if (any) joined += '/';
    joined += name;
    any = true;
  }
  if (!any) {
    return std::unexpected(CoreError::path_rejected(shown, PathRejectedReason::Empty, "That file name is empty."));
  }
  std::string key;
  if (!key_prefix.empty()) {
    key.assign(key_prefix);
    key += '/';
  }
  key += joined;
  if (auto checked = validate::validate_text_field("key", key); !checked) return std::unexpected(checked.error());
  return key;
}

}  // namespace qv::transfer
