// The blocking file-system steps of the journal store, replaceable so tests can fail them.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/store/store_writer.h"

namespace qv::transfer {

class JournalFileOps {
 public:
  virtual ~JournalFileOps() = default;
  virtual std::expected<void, IoError> create_directories(const std::filesystem::path& dir);
  // Creates or truncates `path` with mode 0600, writes every byte and data-syncs it.
  virtual std::expected<void, IoError> write_synced(const std::filesystem::path& path, std::string_view bytes);
  // An existing file, opened for appending only; the descriptor belongs to the caller.
  virtual std::expected<int, IoError> open_append(const std::filesystem::path& path);
  // Writes every byte through `fd` and data-syncs it.
  virtual std::expected<void, IoError> append_synced(int fd, std::string_view bytes);
  virtual std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // A missing file is not an error.
  virtual std::expected<void, IoError> remove(const std::filesystem::path& path);
  virtual std::expected<void, IoError> sync_directory(const std::filesystem::path& dir);
};

std::shared_ptr<JournalFileOps> system_journal_file_ops();

}  // namespace qv::transfer
