// Where an object key lands below a chosen folder: a plain file path that is never a device
// name, never one of our partial-file names and never a component over 255 bytes.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/core_error.h"

namespace qv::transfer {

inline constexpr std::size_t kMaxKeyBytes = 1024;
inline constexpr std::size_t kMaxNameBytes = 255;
inline constexpr std::size_t kMaxLocalPathBytes = 4000;

struct KeyLocalPath {
  std::filesystem::path path;
  // The mapped names joined with "/", only when the mapping changed anything.
  std::optional<std::string> remapped_name;

  bool operator==(const KeyLocalPath&) const = default;
};

// Pure: touches no file system. Refusals are PathRejected carrying the whole key.
std::expected<KeyLocalPath, CoreError> local_path_for_key(const std::filesystem::path& folder, std::string_view key);

// The refusals every key meets before its names are looked at: empty, over 1024 bytes, a NUL.
std::expected<void, CoreError> check_key_bounds(std::string_view key);
// Refuses a local path of the key over kMaxLocalPathBytes.
std::expected<void, CoreError> check_local_path_length(std::string_view key, const std::filesystem::path& path);

// The components of `path` after those of `folder`, compared whole; none when `path` does not
// begin with `folder`.
std::optional<std::vector<std::filesystem::path>> components_below(const std::filesystem::path& folder,
                                                                   const std::filesystem::path& path);

// Appends every UTF-8 byte of the character at the start of `c` as "%XX" (upper-case hex).
void percent_encode_char(std::string_view c, std::string& out);
// The name with its first character percent-encoded, the rest unchanged.
std::string escape_first_char(std::string_view name);

}  // namespace qv::transfer
