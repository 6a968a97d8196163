// Replaces a store file so that readers see the old or the new content, never a mixture.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qv {

// An operating-system I/O failure: its code and the text logs show.
struct IoError {
  std::error_code code;
  std::string text;

  static IoError from_errno(int err);
  bool operator==(const IoError&) const = default;
};

// Writes `content` to a fresh file named `temp` plus a random suffix (created exclusively, never
// through a link, mode 0600, flushed) and renames it over `target`, then flushes the directory.
// A leftover at `temp` itself, from an earlier crash, is removed first. Both paths must share a
// directory; callers use the target's name plus ".new". Blocking: run it on the blocking pool.
// Two writes of one target must not overlap.
std::expected<void, IoError> write_file_atomically(const std::filesystem::path& target,
                                                   const std::filesystem::path& temp,
                                                   std::string_view content);

}  // namespace qv
