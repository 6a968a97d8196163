// What one object download is asked to do, and what its byte fetching reports back.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/file/unique_fd.h"
#include "core/s3/s3_clients.h"
#include "core/transfer/checksums/checksum.h"
#include "core/transfer/local/upload_walk_folder.h"

namespace qv::transfer {

inline constexpr std::uint64_t kDownloadRangeSize = 8ull << 20;
inline constexpr std::uint32_t kMaxDownloadRanges = 10000;

// What the existing file looked like when the user confirmed replacing it.
struct ConfirmedDestination {
  std::optional<std::uint64_t> size;
  std::optional<std::int64_t> modified_ms;

  bool operator==(const ConfirmedDestination&) const = default;
};

// A small download's folder and fresh partial file, made in the job that opened its journal.
struct DownloadAhead;

struct DownloadJob {
  s3::S3ClientHandle client;  // the Transfer client of the object's account and region
  std::string bucket;
  std::string key;
  std::filesystem::path folder;                        // the chosen folder; destination and conflict copy lie inside
  std::filesystem::path destination;                   // where the finished file goes
  std::optional<std::filesystem::path> conflict_copy;  // sync only
  // Sync only: the folder as its job checked it. It is never created, and a folder found in
  // its place gets nothing.
  std::optional<FolderIdentity> folder_identity;
  bool overwrite_confirmed = false;
  std::optional<ConfirmedDestination> confirmed_destination;
  std::optional<std::string> version_id;
  std::optional<std::string> expected_etag;                               // If-Match on every request
  std::optional<std::pair<std::string, ChecksumKind>> expected_checksum;  // S3 text form
  std::uint64_t size = 0;
  std::uint64_t ranges_in_flight = 4;  // 0 counts as 1
  // Objects up to this size take one request; larger ones go in ranges of (at least) it.
  std::uint64_t range_size = kDownloadRangeSize;
  // Bytes go to the file straight from the transport's buffer until writes this slow keep
  // coming; then through batches on the blocking pool.
  std::chrono::nanoseconds slow_write = std::chrono::milliseconds(4);
  // Null: the engine finds the folder and makes the partial file itself.
  std::shared_ptr<DownloadAhead> ahead;
};

struct RangePlan {
  std::uint64_t size = 0;
  std::uint64_t range_size = 0;
  std::uint32_t range_count = 1;

  bool operator==(const RangePlan&) const = default;
  std::uint64_t offset(std::uint32_t number) const { return (number - 1) * range_size; }
  // Length of range `number` (from 1); 0 outside the plan.
  std::uint64_t length(std::uint32_t number) const;
};

// `base` bytes per range unless that makes more than 10,000 ranges; then whole MiB, larger.
// The journal header of a download records the plan's range_size as its part size.
RangePlan plan_download_ranges(std::uint64_t size, std::uint64_t base = kDownloadRangeSize);

struct DownloadOutcome {
  std::uint32_t ranges_fetched = 0;
  std::uint32_t ranges_reused = 0;
  std::optional<ChecksumKind> verified_kind;  // none: size and pinned version only
  // A whole-object GET's partial file, still open, so its hand-over need not open it again.
  std::shared_ptr<file::UniqueFd> written_file;
  // A whole object kept in memory by its GET, still to be written.
  std::optional<std::string> held_body;
  // The checksum that body must have: summed in one go by the job that writes it, on the pool,
  // rather than piece by piece on the transport's thread as it came.
  std::optional<std::pair<std::string, ChecksumKind>> held_sum;

  bool operator==(const DownloadOutcome&) const = default;
};

struct FinishedDownload {
  bool kept_as_conflict_copy = false;
  std::uint32_t ranges_fetched = 0;
  std::uint32_t ranges_reused = 0;
  std::optional<ChecksumKind> verified_kind;

  bool operator==(const FinishedDownload&) const = default;
};

}  // namespace qv::transfer
