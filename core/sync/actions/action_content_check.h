// Whether a conflict's local file and object hold the same bytes, by the cheapest test that can
// tell: sizes, the listed ETag's MD5, a multipart ETag worked out over the file, one HeadObject
// and its whole-object checksum, and only then the bytes themselves.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/errors/core_error.h"
#include "core/sync/actions/local_content.h"
#include "core/sync/actions/sync_action.h"

namespace qv::sync {

// The action must carry both sides. True only when the contents are shown to be equal.
boost::asio::awaitable<std::expected<bool, CoreError>> conflict_sides_match(const SyncActionContext& context,
                                                                            const SyncAction& action,
                                                                            const LocalContent& content);

// The same for any local file of `size` bytes whose MD5 is `md5` (lower-case hex).
boost::asio::awaitable<std::expected<bool, CoreError>> file_matches_object(const SyncActionContext& context,
                                                                           const RemoteEntry& remote,
                                                                           std::filesystem::path path,
                                                                           std::uint64_t size, std::string md5);

}  // namespace qv::sync
