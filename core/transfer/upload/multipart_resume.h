// Which parts of a saved multipart upload the service still holds and a new run may keep.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <vector>

#include "core/errors/core_error.h"
#include "core/transfer/journal/journal_format.h"
#include "core/transfer/upload/multipart_target.h"
#include "core/transfer/upload/upload_part_plan.h"

namespace qv::async {
class Clock;
}

namespace qv::transfer {

struct TransferControl;

// Lists the upload's parts page by page and returns those that match the plan, in ascending
// part number; the others are to be sent again. Errors are the checkpoint's and ListParts'.
boost::asio::awaitable<std::expected<std::vector<JournalPart>, CoreError>> reconcile_listed_parts(
    const MultipartTarget& target, const PartPlan& plan, TransferControl& control, async::Clock& clock);

}  // namespace qv::transfer
