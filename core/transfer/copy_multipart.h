// Copies above the single-request limit: a multipart upload at the destination, opened or
// resumed from the journal, filled part by part, then completed, kept for a retry or aborted.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>

#include "core/transfer/copy_run.h"

namespace qv::transfer {

// UploadPartCopy of every part still missing; no byte passes through this computer.
boost::asio::awaitable<std::expected<CopyOutcome, CoreError>> server_side_multipart_copy(
    const CopyJob& job, std::uint64_t part_size, TransferJournal& journal, TransferControl& control,
    ProgressState& progress, async::Clock& clock);

}  // namespace qv::transfer
