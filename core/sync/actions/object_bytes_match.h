// Comparing an object with a local file byte for byte, for when no digest can tell: the object
// is read in one streamed GetObject and each chunk is held against the same bytes of the file.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>

#include "core/errors/core_error.h"
#include "core/sync/actions/sync_action.h"
#include "core/sync/scan/remote_entry.h"

namespace qv::sync {

// True exactly when the object (still at its listed ETag) holds the file's bytes. Nothing is
// kept beyond the chunk being compared, and the read stops at the first difference. The file is
// opened without following a link.
boost::asio::awaitable<std::expected<bool, CoreError>> object_matches_local_file(const SyncActionContext& context,
                                                                                 const RemoteEntry& remote,
                                                                                 std::filesystem::path path);

}  // namespace qv::sync
