/*
 * Turns a failed file operation into a CoreError with a text for the user. The tests run from
 * specific to general: missing path, permission, name too long, full disk, and last a general text
 * chosen by the operation. Only the path_rejected results carry the path.
 */
#include "core/errors/local_io_error.h"

#include <string_view>

#include "base/text/utf8.h"

namespace qv {
namespace {

// A native path can hold bytes that are not UTF-8, so it is repaired before it enters an error.
std::string path_text(const std::filesystem::path& path) { return repair_utf8(path.native()); }

bool text_says_disk_full(std::string_view text) {
  return text.find("No space left") != std::string_view::npos ||
         text.find("not enough space") != std::string_view::npos;
}

}  // namespace

CoreError io_error_message(const IoError& error, const std::filesystem::path& path, LocalIo io) {
  const std::error_code& code = error.code;
  if (code == std::errc::no_such_file_or_directory) {
    return CoreError::path_rejected(
        path_text(path), PathRejectedReason::Empty,
        io == LocalIo::ReadFile ? "That file no longer exists." : "That folder no longer exists.");
  }
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    switch (io) {
      case LocalIo::ReadFile:
        return CoreError::access_denied("The app is not allowed to read that file.");
      case LocalIo::ReadFolder:
        return CoreError::access_denied("The app is not allowed to read that folder.");
      case LocalIo::Write:
        // Leaves the switch for the write text below, so the function also returns a result for a
        // value outside the enum.
        break;
    }
    return CoreError::access_denied("The app is not allowed to write to that folder.");
  }
  if (code == std::errc::filename_too_long) {
    return CoreError::path_rejected(path_text(path), PathRejectedReason::InvalidCharacter,
                                    "That name is not valid on this system.");
  }
  // The words may stand in the error's own text or in the message of its code, and one match is
  // enough: "No space left on device" matches the first phrase.
  if (text_says_disk_full(error.text) || text_says_disk_full(code.message())) {
    return CoreError::internal("There is not enough free disk space.");
  }
  switch (io) {
    case LocalIo::ReadFile:
      return CoreError::internal("A local file could not be read.");
    case LocalIo::ReadFolder:
      return CoreError::internal("A local folder could not be read.");
    case LocalIo::Write:
      break;
  }
  return CoreError::internal("A local file could not be written.");
}

}  // namespace qv
