// The journals the queue's unfinished transfers take, so a clean-up of a folder can tell their
// partial files and journals from what a killed run left.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "core/transfer/queue/transfer_queue.h"

namespace qv::transfer {

// The journal file names of the uploads and downloads that have not finished (queued, running,
// paused, waiting for a decision or a retry) whose local file lies below `folder`. A queued or
// paused one holds no journal lock, yet its partial file and journal are still wanted.
std::set<std::string, std::less<>> unfinished_journal_names(TransferQueue& queue, const std::filesystem::path& folder);

}  // namespace qv::transfer
