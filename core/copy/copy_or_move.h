// The engine entry of one queued copy or move row: copy, verify and, for a move, the guarded
// delete of the source.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>

#include "core/copy/copy_run.h"

namespace qv::transfer {

boost::asio::awaitable<std::expected<TransferVerification, CopyFailure>> run_copy_or_move(
    const CopyJob& job, TransferJournal& journal, TransferControl& control, ProgressState& progress,
    async::Clock& clock, CopyLimits limits = {});

}  // namespace qv::transfer
