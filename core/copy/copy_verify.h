// Reading a copy's destination back to decide whether it holds what the copy wrote.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string_view>

#include "core/copy/copy_run.h"
#include "core/errors/core_error.h"
#include "core/transfer/checksums/checksum.h"
#include "core/transfer/checksums/transfer_verification.h"

namespace qv::transfer {

// Conflict on the destination object; `sentence` is followed by the note that the written
// object was left in place.
CoreError copy_check_failed_error(const CopyJob& job, std::string_view sentence);

// The checksum kind that proved the copy, none when only the ETag and the size could be
// compared, or the refusal.
boost::asio::awaitable<std::expected<std::optional<ChecksumKind>, CoreError>> verify_copy_destination(
    const CopyJob& job, CopyOutcome outcome, TransferControl& control, async::Clock& clock);

}  // namespace qv::transfer
