/*
 * Reads files through the base file reader and turns its failures into IoError values with
 * standard error codes.
 */
#include "core/store/file_io.h"

#include <cerrno>

namespace qv {

IoError io_error_of(const file::StoredFileError& error) {
  int err = error.err;
  // The failure kind overrides the stored errno, and a remaining 0 becomes EIO because a zero code
  // would read as success.
  if (error.failure == file::StoredFileFailure::Missing) err = ENOENT;
  if (error.failure == file::StoredFileFailure::TooLarge) err = EFBIG;
  if (err == 0) err = EIO;
  return IoError{std::error_code(err, std::generic_category()), error.text};
}

// Matches the EFBIG that io_error_of sets.
bool is_too_large(const IoError& error) { return error.code == std::errc::file_too_large; }

std::expected<std::string, IoError> read_store_file(const std::filesystem::path& path, std::size_t limit,
                                                    file::Links links) {
  auto text = file::read_stored_file(path, limit, links);
  if (!text) return std::unexpected(io_error_of(text.error()));
  return std::move(*text);
}

}  // namespace qv
