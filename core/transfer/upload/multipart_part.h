// Sending one part of a multipart upload under the part retry rule.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <string>

#include "core/errors/core_error.h"
#include "core/transfer/journal/journal_format.h"
#include "core/transfer/upload/upload_job.h"

namespace qv::async {
class Clock;
}

namespace qv::transfer {

struct TransferControl;

struct PartToSend {
  std::string upload_id;
  std::uint32_t number = 1;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The finished part as the journal records it. The body is opened afresh for every attempt,
// each time against the job's snapshot. Ends with Cancelled when the awaiting task is cancelled.
boost::asio::awaitable<std::expected<JournalPart, CoreError>> upload_part_with_retry(const UploadJob& job,
                                                                                     PartToSend part,
                                                                                     TransferControl& control,
                                                                                     async::Clock& clock);

}  // namespace qv::transfer
