// Putting a finished download in place: the folder's default mode, a move that never replaces
// a file nobody confirmed, and the conflict copy kept when the destination is taken.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"
#include "core/transfer/download/download_job.h"
#include "core/transfer/local/destination_folder.h"

namespace qv::transfer {

// ".qv-<hex>.part" -> ".qv-<hex>.mode.part"; none unless the name is UTF-8 and ends in ".part".
std::optional<std::string> mode_probe_name(std::string_view partial_name);

// Blocking: gives the open partial file the mode a new file in its folder would get (0666 less
// the creation mask), found with a probe file; keeps 0600 when no probe can be made.
std::expected<void, CoreError> apply_folder_default_mode_now(int file_fd, const HeldName& partial);

// Conflict "A file appeared at the destination while downloading. Nothing was replaced."
CoreError destination_appeared_error(const std::filesystem::path& destination);

// Blocking: moves `source` to `destination` without ever replacing an entry there.
std::expected<void, CoreError> place_download_now(const HeldName& source, const HeldName& destination);

// Blocking: the overwrite check of a confirmed replacement; true when it may replace.
std::expected<bool, CoreError> overwrite_allowed_now(const HeldName& destination,
                                                     const std::optional<ConfirmedDestination>& confirmed);
// Blocking: renames `source` over whatever is at `destination`.
std::expected<void, CoreError> replace_destination_now(const HeldName& source, const HeldName& destination);

// Blocking: keeps the download at `conflict` when given (true), else removes it and returns
// `refusal`; a conflict copy that cannot be placed also ends with `refusal`.
std::expected<bool, CoreError> keep_conflict_copy_now(const HeldName& partial, CoreError refusal,
                                                      const HeldName& destination, const HeldName* conflict);

}  // namespace qv::transfer
