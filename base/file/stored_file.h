// The one reader of the files the program keeps or finds on disk: it never blocks on a FIFO,
// reads only regular files and never more than the caller's bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace qv::file {

enum class Links {
  Refuse,  // the program's own files: a link at the path is not a file of ours
  Follow,  // files users keep as links to elsewhere (settings, the AWS files)
};

enum class StoredFileFailure {
  Missing,     // nothing at the path (or a parent is not a directory)
  NotRegular,  // a FIFO, device, socket, directory, or a refused link
  TooLarge,    // a regular file over the bound
  Io,          // open, stat or read failed otherwise
};

struct StoredFileError {
  StoredFileFailure failure = StoredFileFailure::Io;
  int err = 0;             // errno where the system gave one
  std::uint64_t size = 0;  // TooLarge: the size found
  std::string text;        // for logs
};

// The whole file when it holds at most `max_bytes`; a larger one is TooLarge. Buffers the
// read left behind are wiped, so secrets may be read through it. Blocking.
std::expected<std::string, StoredFileError> read_stored_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                             Links links = Links::Refuse);

enum class Window { Head, Tail };

struct StoredFilePart {
  std::string bytes;
  bool whole = true;            // false when the file was longer than the window
  std::uint64_t file_size = 0;  // as fstat gave it
};

// At most `max_bytes` from the start (Head) or the end (Tail) of the file; a longer file is no
// failure. Blocking.
std::expected<StoredFilePart, StoredFileError> read_stored_file_part(const std::filesystem::path& path,
                                                                     std::size_t max_bytes, Window window,
                                                                     Links links = Links::Refuse);

}  // namespace qv::file
