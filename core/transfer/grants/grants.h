// Local paths the user picked or dropped, the table that remembers them, and the pickers that
// produce them.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/errors/core_error.h"

namespace qv::transfer {

// Declaration order is the wire order.
enum class GrantAccess : std::uint8_t { Read, Write, Sync };
std::string_view grant_access_name(GrantAccess access);

struct GrantEntry {
  std::string grant_id;
  std::filesystem::path path;  // canonical; raw bytes, not necessarily UTF-8
  bool is_dir = false;
  std::optional<std::uint64_t> size;  // absent for a folder
  GrantAccess access = GrantAccess::Read;
  bool operator==(const GrantEntry&) const = default;
};

// What the front end sees of a grant: the path as text.
struct Grant {
  std::string grant_id;
  std::string path;
  bool is_dir = false;
  std::optional<std::uint64_t> size;
  GrantAccess access = GrantAccess::Read;
  bool operator==(const Grant&) const = default;
};

inline constexpr std::size_t kMaxGrants = 4096;

class GrantTable {
 public:
  // The next registration counter value, starting at 0.
  std::uint64_t take_counter() { return counter_.fetch_add(1, std::memory_order_relaxed); }
  // Stores the entry, forgetting the oldest grants beyond the cap; answers a copy.
  GrantEntry store(GrantEntry entry);
  std::optional<GrantEntry> find(std::string_view grant_id) const;
  std::size_t size() const;

 private:
  // Map first, then order, never the reverse.
  mutable std::mutex map_mutex_;
  std::unordered_map<std::string, GrantEntry> entries_;
  std::mutex order_mutex_;
  std::deque<std::string> order_;
  std::atomic<std::uint64_t> counter_{0};
};

Grant grant_record(const GrantEntry& entry);
std::expected<GrantEntry, CoreError> resolve_grant(const GrantTable& table, std::string_view grant_id,
                                                   GrantAccess access);
CoreError outside_grant_error(std::string_view grant_id);
// A native path as text, every invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The native file dialogs. None fails: every way of not getting an answer reads as a cancel.
class FilePicker {
 public:
  virtual ~FilePicker() = default;
  virtual boost::asio::awaitable<std::vector<std::filesystem::path>> pick_upload_files() = 0;
  virtual boost::asio::awaitable<std::optional<std::filesystem::path>> pick_upload_folder() = 0;
  virtual boost::asio::awaitable<std::optional<std::filesystem::path>> pick_download_dir() = 0;
  virtual boost::asio::awaitable<std::optional<std::filesystem::path>> pick_sync_folder() = 0;
};

// Shows nothing: every pick answers at once as cancelled.
class NoFilePicker final : public FilePicker {
 public:
  boost::asio::awaitable<std::vector<std::filesystem::path>> pick_upload_files() override;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_upload_folder() override;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_download_dir() override;
  boost::asio::awaitable<std::optional<std::filesystem::path>> pick_sync_folder() override;
};

}  // namespace qv::transfer

// Core keeps the drop listeners beside the grant table.
#include "core/transfer/grants/drops.h"  // IWYU pragma: export
