// The GetObject requests of a download: the whole small object, or one range of a large one,
// each attempt written straight into the held partial file.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"
#include "core/transfer/download/download_body_sink.h"
#include "core/transfer/download/partial_file_open.h"
#include "core/transfer/journal/journal_format.h"

namespace qv::async {
class Clock;
}

namespace qv::transfer {

struct ProgressState;
struct TransferControl;

// A whole-object GET's fresh partial file, opened ahead in a job the download takes anyway,
// and whether its body may be written from the transport's thread.
struct OpenedPartial {
  file::UniqueFd fd;
  bool direct = false;
};

// Blocking: a fresh, empty partial file for a whole-object GET.
std::expected<OpenedPartial, CoreError> open_fresh_partial_now(const PartialFile& partial);

struct FetchTarget {
  s3::S3ClientHandle client;
  std::string bucket;
  std::string key;
  std::optional<std::string> version_id;
  std::optional<std::string> if_match;  // the expected or first-answered ETag
  PartialFile partial;
  std::shared_ptr<BufferShelf> buffers;  // shared by the download's attempts
  std::chrono::nanoseconds slow_write = kSlowDirectWrite;
  // What each attempt's body is summed with as it is written: a range's CRC, or the whole
  // object's checksum of a whole-object GET (or the MD5 its ETag may be; none: neither).
  std::optional<ChecksumKind> checksum;
  // Taken by the first whole-object attempt unless a pause came first; later ones open afresh.
  std::optional<OpenedPartial>* opened_ahead = nullptr;
  // A whole object kept in memory by each attempt, with no partial file opened: the caller
  // writes it (download_held_in_memory).
  bool hold_body = false;
};

struct RangeSpec {
  std::uint32_t number = 0;  // from 1
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

struct FetchedRange {
  JournalPart part;                 // range_checksum_prefix + the range's CRC, no etag
  std::optional<std::string> etag;  // the answer's ETag
  ObjectEncryption encryption;      // as the answer gave it
};

// One range under the part retry rule (step "get-range"). `control`, `progress` and `clock`
// must outlive the call.
boost::asio::awaitable<std::expected<FetchedRange, CoreError>> download_range_with_retry(
    FetchTarget target, RangeSpec range, TransferControl& control, ProgressState& progress, async::Clock& clock);

struct FetchedObject {
  std::optional<std::string> etag;       // the answer's ETag
  ObjectEncryption encryption;           // as the answer gave it
  std::optional<std::string> checksum;   // of the bytes written, when the target asks for one
  std::shared_ptr<file::UniqueFd> file;  // the partial file written, when the sink gave it back
  std::optional<std::string> held;       // the body, with hold_body
};

// The whole object of `size` bytes from byte 0, one attempt into a fresh partial file, so a
// retry starts the bytes and their checksum over.
boost::asio::awaitable<std::expected<FetchedObject, CoreError>> download_first_get(const FetchTarget& target,
                                                                                   std::uint64_t size,
                                                                                   TransferControl& control,
                                                                                   ProgressState& progress);

}  // namespace qv::transfer
