// Copies through this computer, for accounts or endpoints that cannot copy server-side: each
// piece read from the source into memory, then written to the destination.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/copy/copy_run.h"
#include "core/transfer/checksums/part_crc32.h"
#include "core/transfer/journal/journal_format.h"

namespace qv::transfer {

struct RelayedBytes {
  std::string bytes;
  std::uint32_t crc32 = 0;
};

// One GetObject of `range` (none: the whole object) that must give exactly `expected` bytes,
// read into `buffer` (emptied first; its room is kept). Each chunk is counted as it arrives; a
// failed body takes back what it had counted.
boost::asio::awaitable<std::expected<RelayedBytes, CoreError>> relay_part_download(
    const CopyJob& job, std::optional<std::string> range, std::uint64_t expected, TransferControl& control,
    ProgressState& progress, std::string buffer = {});

// GetObject then PutObject, retried as a whole.
boost::asio::awaitable<std::expected<CopyOutcome, CoreError>> relay_single_copy(const CopyJob& job,
                                                                                TransferControl& control,
                                                                                ProgressState& progress,
                                                                                async::Clock& clock);

// Ranged GetObject and UploadPart per part, at most two parts in flight.
boost::asio::awaitable<std::expected<CopyOutcome, CoreError>> relay_multipart_copy(
    const CopyJob& job, std::uint64_t part_size, TransferJournal& journal, TransferControl& control,
    ProgressState& progress, async::Clock& clock);

}  // namespace qv::transfer
