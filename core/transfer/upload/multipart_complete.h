// Stitching the parts of a multipart upload into the object, with the read-back that tells an
// earlier completion which landed from a real refusal.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "core/errors/core_error.h"
#include "core/transfer/journal/journal_format.h"
#include "core/transfer/upload/multipart_target.h"

namespace qv::async {
class Clock;
}

namespace qv::transfer {

struct TransferControl;

// The part count of a multipart ETag ("...-3"), none for any other.
std::optional<std::uint64_t> etag_part_count(std::string_view etag);

// Sorts `parts` by number and completes under the part retry rule.
boost::asio::awaitable<std::expected<CompletedObject, CoreError>> complete_multipart_with_retry(
    const MultipartTarget& target, std::vector<JournalPart> parts, TransferControl& control, async::Clock& clock);

// One CompleteMultipartUpload of `parts` (ascending) and, when refused, the read-back. The
// read-back also runs when the upload is gone after an attempt that may have landed.
boost::asio::awaitable<std::expected<CompletedObject, CoreError>> complete_multipart_once(
    const MultipartTarget& target, const std::vector<JournalPart>& parts, bool earlier_attempt_may_have_landed);

}  // namespace qv::transfer
