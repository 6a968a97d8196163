// Fetching one object's bytes into its partial file: one request for a small object, ranges
// four at a time for a large one, resumed from the journal, proven whole at the end.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>

#include "core/errors/core_error.h"
#include "core/transfer/download/download_job.h"
#include "core/transfer/download/partial_file_open.h"
#include "core/transfer/download/ranged_fetch.h"

namespace qv::async {
class Clock;
}

namespace qv::transfer {

class TransferJournal;
struct TransferControl;
struct ProgressState;

// Whether the object comes in one whole-object GET rather than in ranges.
bool whole_object_download(const DownloadJob& job);

// A whole object this small is kept in memory by its GET and written in the job that puts it
// in place, so its folder, partial file and hand-over take one trip to the pool, not two.
inline constexpr std::uint64_t kHeldDownloadLimit = 256 * 1024;
bool download_held_in_memory(const DownloadJob& job);

// The held body against the checksum it must have, refused as a written file would be.
std::expected<void, CoreError> check_held_sum(const PartialFile& partial, const std::string& body,
                                              const std::pair<std::string, ChecksumKind>& expected);

// On failure the partial file and the journal stay as they are, for the next run.
// `opened_ahead`: the fresh partial file of a whole-object GET, opened by the caller.
// `hold_body`: a whole object's GET keeps the body (DownloadOutcome::held_body) and opens no
// file; `partial` then only names it.
boost::asio::awaitable<std::expected<DownloadOutcome, CoreError>> download_ranges(
    const DownloadJob& job, TransferJournal& journal, TransferControl& control, ProgressState& progress,
    async::Clock& clock, const PartialFile& partial, std::optional<OpenedPartial> opened_ahead = std::nullopt,
    bool hold_body = false);

}  // namespace qv::transfer
