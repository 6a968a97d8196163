// Conflict copies an earlier run already made: a run stopped between writing a copy and
// recording its conflict leaves the copy behind, and settling the conflict again reuses it when
// it holds the very version that would be kept, instead of making a second identical copy.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors/core_error.h"
#include "core/sync/actions/local_content.h"
#include "core/sync/actions/sync_action.h"

namespace qv::sync {

// A copy of the object's version beside `file` (named as a remote-side copy of it) that holds
// the object's bytes; none when there is none.
boost::asio::awaitable<std::expected<std::optional<std::filesystem::path>, CoreError>> local_copy_holding_object(
    const SyncActionContext& context, const RemoteEntry& remote, std::filesystem::path file);

// The key of a local-side copy beside the action's key that holds the local file's bytes
// (`content` is that file's); none when there is none. One listing request.
boost::asio::awaitable<std::expected<std::optional<std::string>, CoreError>> remote_copy_holding_file(
    const SyncActionContext& context, const SyncAction& action, const LocalContent& content);

}  // namespace qv::sync
