// Turning a native path the user chose into a stored grant.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/core_error.h"
#include "core/transfer/grants/grants.h"

namespace qv::transfer {

// "grt-<32 hex digits of a random v4 UUID>-<counter>"; nullopt when the random source fails.
std::optional<std::string> make_grant_id(std::uint64_t counter);

// Resolves, checks and stores one path. Runs its file-system steps on the blocking pool.
boost::asio::awaitable<std::expected<GrantEntry, CoreError>> register_grants(std::shared_ptr<GrantTable> table,
                                                                             std::filesystem::path path,
                                                                             GrantAccess access);

inline constexpr std::size_t kMaxDroppedItems = 1024;

struct DroppedGrants {
  std::vector<GrantEntry> entries;
  std::uint32_t rejected = 0;
};

// Read grants for the first 1,024 paths, one after another; the rest and the failures count as
// rejected. Never fails as a whole.
boost::asio::awaitable<DroppedGrants> register_dropped_paths(std::shared_ptr<GrantTable> table,
                                                             std::vector<std::filesystem::path> paths);

}  // namespace qv::transfer
