// Writing a sync path's object to its local path, and bringing the remote version of a
// conflict down beside the file.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"
#include "core/sync/actions/sync_action.h"
#include "core/transfer/queue/sync_transfers.h"
#include "core/transfer/upload/upload_job.h"

namespace qv::sync {

// Downloads the action's object to the path's local name under `replace`; a destination the
// engine found changed keeps the download beside it under a conflict-copy name.
boost::asio::awaitable<std::expected<SyncActionOutcome, CoreError>> sync_download_file(transfer::SyncReplace replace,
                                                                                       const SyncActionContext& context,
                                                                                       const SyncAction& action,
                                                                                       std::string_view path);

// Downloads the action's object to a free conflict-copy name beside the path's file, leaving the
// file alone. `copy_path` receives where it went.
boost::asio::awaitable<std::expected<outcomes::KeptBoth, CoreError>> download_conflict_copy(
    const SyncActionContext& context, const SyncAction& action, std::string_view path,
    std::filesystem::path& copy_path);

// The outcome of a conflict whose object's version lies at `copy`, beside the file.
outcomes::KeptBoth kept_both(const SyncActionContext& context, const SyncAction& action,
                             const std::filesystem::path& copy, std::uint64_t bytes);

// The baseline entry of a downloaded file as it was placed; the digest only when the file held
// still from the placement to the end of the read.
BaselineEntry placed_file_entry(const SyncActionContext& context, const SyncAction& action,
                                const transfer::SourceSnapshot& placed, std::string sha256,
                                const std::optional<transfer::SourceSnapshot>& after_read);

}  // namespace qv::sync
