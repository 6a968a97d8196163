// Names of conflict copies: "<stem> (conflict <YYYY-MM-DD HHMMSS> <local|remote>)<ext>" beside
// the file or object they belong to, numbered "-2" to "-1000" when taken.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"

namespace qv::sync {

// Whose version a copy holds.
enum class ConflictSide { Local, Remote };

inline constexpr std::uint32_t kLastConflictCandidate = 1000;

struct ConflictNameSeries {
  std::string stem;
  std::string tag;  // "(conflict <stamp> <side>)"
  std::string ext;  // with its dot, or empty
  std::uint32_t next = 1;
  std::uint32_t last = kLastConflictCandidate;
  bool exhausted = false;
};

// The candidates for a copy of the file `name`, stamped in UTC with `time_ms` (the cycle start).
ConflictNameSeries conflict_copy_name(std::string_view name, ConflictSide side, std::int64_t time_ms);
// The next candidate (at most 255 bytes, never one of the downloads' partial names); none after
// the last.
std::optional<std::string> next_conflict_name(ConflictNameSeries& series);

// Whether `candidate` is one of the names a copy of the file `name` on `side` gets, for any
// stamp and number: the copies an earlier run (perhaps one that was stopped) made.
bool is_conflict_copy_name(std::string_view name, ConflictSide side, std::string_view candidate);

CoreError no_free_conflict_name_error(std::string target);

// The longest prefix of at most `room` bytes that ends where a character ends.
std::string_view cut_on_boundary(std::string_view text, std::size_t room);

// The first candidate beside `path` that nothing occupies, not even a dangling link. Blocking:
// never on a runtime worker.
std::expected<std::filesystem::path, CoreError> free_local_conflict_path_blocking(const std::filesystem::path& path,
                                                                                  ConflictSide side,
                                                                                  std::int64_t time_ms);
// The same on the runtime's blocking pool.
boost::asio::awaitable<std::expected<std::filesystem::path, CoreError>> free_local_conflict_path(
    std::filesystem::path path, ConflictSide side, std::int64_t time_ms);

// Copies of the local version uploaded beside an object: the key's folder part is kept.
struct RemoteConflictNames {
  std::string folder;  // everything before the key's last "/", or empty
  ConflictNameSeries series;
};
RemoteConflictNames remote_conflict_names(std::string_view key, std::int64_t time_ms);
std::optional<std::string> next_remote_conflict_key(RemoteConflictNames& names);

// The copy's path as the log and the baseline key it: relative to the folder with "/", else
// its file name as text, else empty.
std::string conflict_copy_path_for_log(const std::filesystem::path& folder, const std::filesystem::path& copy);

}  // namespace qv::sync
