// Opening the partial file for writing, only ever the regular file this download created,
// reached through its held folder.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

#include "core/errors/core_error.h"
#include "core/transfer/local/destination_folder.h"

namespace qv::transfer {

// The partial file's name in the destination's held folder.
using PartialFile = HeldName;

// Blocking. `fresh`: an empty file is wanted (nothing of it is recorded). An existing regular
// file is otherwise resumed as it is; anything else at the name is removed first.
std::expected<file::UniqueFd, CoreError> open_partial_download_now(const PartialFile& partial, bool fresh);
// Blocking. Reopens the name for writing (no following, no blocking on a FIFO), and refuses it
// unless it is the regular file `dev`/`ino` with exactly one name.
std::expected<file::UniqueFd, CoreError> check_partial_file_now(const PartialFile& partial, dev_t dev, ino_t ino);
// Blocking. The same refusals for `fd`, a descriptor of the partial file kept open since it was
// written, against what its name is now (`dev`/`ino`).
std::expected<void, CoreError> check_written_partial_now(const PartialFile& partial, int fd, dev_t dev, ino_t ino);

boost::asio::awaitable<std::expected<file::UniqueFd, CoreError>> open_partial_download(PartialFile partial, bool fresh);
boost::asio::awaitable<std::expected<file::UniqueFd, CoreError>> check_partial_file(PartialFile partial, dev_t dev,
                                                                                    ino_t ino);

}  // namespace qv::transfer
