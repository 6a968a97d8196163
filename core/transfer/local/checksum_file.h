// The checksum of a whole local file, read through the blocking pool.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "core/errors/core_error.h"
#include "core/transfer/checksums/checksum.h"
#include "core/transfer/local/destination_folder.h"

namespace qv::transfer {

inline constexpr std::size_t kChecksumFileBuffer = 1 << 20;

// The checksum text of the file's content as it is now, read to its end; failures to open or
// read come back as io_error_message gives them. Runs on a runtime with a blocking pool. Without
// `follow_links` a link at `path` is refused rather than read through.
boost::asio::awaitable<std::expected<std::string, CoreError>> checksum_file(std::filesystem::path path,
                                                                            ChecksumKind kind,
                                                                            bool follow_links = true);

// The same for a file the caller holds open (read at explicit offsets, from the start), of
// about `size` bytes: the read buffer is no larger than the file. `shown` names it in errors.
boost::asio::awaitable<std::expected<std::string, CoreError>> checksum_open_file(std::shared_ptr<file::UniqueFd> file,
                                                                                 std::filesystem::path shown,
                                                                                 ChecksumKind kind, std::uint64_t size);

}  // namespace qv::transfer
