// Pieces the single and the multipart upload share.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"
#include "core/transfer/upload/upload_job.h"
#include "core/transfer/upload/upload_source_body.h"
#include "platform/aws/http/http_types.h"
#include "platform/aws/s3/aws_failure.h"
#include "platform/aws/s3/s3_types.h"

namespace qv::async {
class Clock;
}

namespace qv::transfer {

class TransferJournal;
struct TransferControl;
struct ProgressState;

inline constexpr std::string_view kUploadTarget = "quorvane_core::transfer::upload";

// Conflict on the local path: the source is no longer the planned file.
CoreError source_changed_error(const std::filesystem::path& path);

// Bodies up to this size are sent from memory.
inline constexpr std::uint64_t kInMemoryUploadBody = 64 * 1024;

// A small range's bytes, read whole in the job that opens the file. Blocking.
std::expected<std::string, SourceOpenFailure> read_source_bytes(const std::filesystem::path& path,
                                                                const SourceSnapshot& snapshot, std::uint64_t offset,
                                                                std::uint64_t length);

// A body for one attempt, opened on the blocking pool: a stream of the file's range, or its
// bytes read at once when they are few. A source that changed or was replaced fails with
// source_changed_error; any other failure is logged and fails with Internal.
boost::asio::awaitable<std::expected<aws::http::RequestBody, CoreError>> upload_body(std::filesystem::path path,
                                                                                     SourceSnapshot snapshot,
                                                                                     std::uint64_t offset,
                                                                                     std::uint64_t length);

// For a failed PutObject (`part` false) or UploadPart whose body came from the file: a body
// that could not be read to its end, or one the service refused by its digest, told by what
// the file is now. A single upload's unreadable body is the unreadable file; a changed file is
// the changed-file Conflict. None when the failure is not the body's.
boost::asio::awaitable<std::optional<CoreError>> upload_body_error(const aws::AwsFailure& failure, const UploadJob& job,
                                                                   bool part);

// Adds `n` to bytes done without taking it past `total`.
void credit_progress(ProgressState& progress, std::uint64_t n, std::uint64_t total);

// The field of `sums` that carries `checksum`'s value.
std::optional<std::string>& checksum_slot(aws::s3::Checksums& sums, UploadChecksum checksum);
const std::optional<std::string>& checksum_slot(const aws::s3::Checksums& sums, UploadChecksum checksum);

boost::asio::awaitable<std::expected<UploadResult, CoreError>> run_multipart_upload(const UploadJob& job,
                                                                                    TransferJournal& journal,
                                                                                    TransferControl& control,
                                                                                    ProgressState& progress,
                                                                                    async::Clock& clock);

}  // namespace qv::transfer
