// The two digests of a local file's whole content: SHA-256 (what a baseline keeps) and MD5
// (what a plain single-part object's ETag is).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/core_error.h"
#include "core/transfer/upload/upload_job.h"
#include "platform/aws/s3/s3_types.h"

namespace qv::sync {

struct LocalContent {
  std::string sha256;  // standard base64 with padding, 44 characters
  std::string md5;     // 32 lower-case hex digits
  bool operator==(const LocalContent&) const = default;
};

// Reads the file to its end in one pass on the blocking pool. A link at `path` is refused
// rather than followed, so a file swapped for a link is never read in its place; failures
// come back as io_error_message gives them.
boost::asio::awaitable<std::expected<LocalContent, CoreError>> read_local_content(std::filesystem::path path);

// The same for several small files in one blocking job, in order: a pool hop per file would
// cost more than reading it. Meant for files under 1 MiB; each gets its own result.
boost::asio::awaitable<std::vector<std::expected<LocalContent, CoreError>>> read_local_contents(
    std::vector<std::filesystem::path> paths);

// What stat_sync_file shows at the path and, only when that is still the file `planned`
// describes, the content of that very file (opened without following a link, and refused when
// another file took the name between the look and the open). A small file costs one blocking job.
// A file of at most `keep_up_to` bytes also hands back the very bytes its digests describe.
struct CheckedContent {
  std::optional<transfer::SourceSnapshot> now;  // none: nothing there, or no regular file
  std::optional<LocalContent> content;          // set exactly when `now` is the planned file
  std::shared_ptr<std::string> bytes;           // with `content`, when the whole file was kept
};
boost::asio::awaitable<std::expected<CheckedContent, CoreError>> read_content_if_unchanged(
    std::filesystem::path path, transfer::SourceSnapshot planned, std::uint64_t keep_up_to = 0);

// A look at the path, the content of the file there and a look after the read (by the job that
// read its end), for a file that may be edited while it is read; nothing is read when the
// first look finds no regular file. A file of up to 16 MiB costs one blocking job.
struct ContentBetweenLooks {
  std::optional<transfer::SourceSnapshot> before;  // none: nothing there, or no regular file
  LocalContent content;
  std::optional<transfer::SourceSnapshot> after;
};
boost::asio::awaitable<std::expected<ContentBetweenLooks, CoreError>> read_content_between_looks(
    std::filesystem::path path);

// The ETag a multipart upload of the file in parts of `part_size` bytes (the last one shorter)
// gets: "<MD5 of the parts' MD5s>-<parts>", lower case. Read in one pass without following a link.
boost::asio::awaitable<std::expected<std::string, CoreError>> local_multipart_etag(std::filesystem::path path,
                                                                                   std::uint64_t part_size);

// Whether the file holds what an object's whole-object checksum (the first of SHA-256,
// CRC64NVME, CRC32C and CRC32 that HeadObject carried with `etag`) says; none when it carries
// none, and only the bytes can tell. The file is read without following a link.
boost::asio::awaitable<std::expected<std::optional<bool>, CoreError>> local_matches_object_checksum(
    std::filesystem::path path, aws::s3::Checksums checksums, std::string etag);

}  // namespace qv::sync
