// The on-disk record of a resumable transfer: one header line, then one line per durable part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file/stored_file.h"

namespace qv::aws {
class Sha256Hasher;
}

namespace qv::transfer {

enum class TransferDirection { Upload, Download, Copy, Move };
enum class MoveStage { Copy, Verify, DeleteSource };

std::string_view transfer_direction_name(TransferDirection direction);
std::string_view move_stage_name(MoveStage stage);

struct JournalHeader {
  std::uint32_t version = 2;
  TransferDirection direction = TransferDirection::Upload;
  std::string account_context_id;
  std::string bucket;
  std::string key;
  std::string local_path;
  std::uint64_t total_bytes = 0;
  std::uint64_t part_size = 0;
  std::optional<std::string> upload_id;
  std::optional<std::string> etag;
  std::optional<std::int64_t> source_modified_nanos;
  std::optional<std::uint64_t> source_file_id;
  std::optional<std::string> destination_account_context_id;
  std::optional<std::string> destination_bucket;
  std::optional<std::string> destination_key;
  std::optional<MoveStage> move_stage;
  std::optional<std::string> move_destination_etag;
  std::int64_t created_at = 0;

  bool operator==(const JournalHeader&) const = default;
};

struct JournalPart {
  std::uint32_t part = 0;
  std::uint64_t bytes = 0;
  std::optional<std::string> etag;
  std::optional<std::string> checksum;

  bool operator==(const JournalPart&) const = default;
};

struct JournalContents {
  JournalHeader header;
  std::vector<JournalPart> parts;
};

inline constexpr std::uint32_t kJournalVersion = 2;

// Bounds of the reader. A plan has at most 10,000 parts of about 150 bytes a line and a header
// of a few KiB (a key and a path); the bound leaves 6 KiB for each of those lines. A line may
// take the whole bound: a header is read whatever the server's ids are like.
inline constexpr std::size_t kMaxJournalFileBytes = 64u << 20;
inline constexpr std::size_t kMaxJournalLineBytes = kMaxJournalFileBytes;
inline constexpr std::size_t kMaxJournalPartLines = 100000;

// 64 lower-case hex digits of a digest over the transfer's identity, then ".jsonl".
std::string journal_file_name(const JournalHeader& header);
// The same on the caller's hasher, which it leaves ready for the next digest.
std::string journal_file_name(aws::Sha256Hasher& hasher, const JournalHeader& header);
// `dir / name` for a plain file name, its text built once.
std::filesystem::path journal_path(const std::filesystem::path& dir, std::string_view name);

// The header line, line feed included. Strings are written byte for byte, so encoding cannot fail.
std::string serialize_journal_header(const JournalHeader& header);
// One part object without its line feed.
std::string serialize_journal_part(const JournalPart& part);

// Decodes a whole journal text; absent when it holds no usable journal (also beyond the
// bounds above). Parts stop at the first line that is not a valid part; a repeated part
// number keeps its first line.
std::optional<JournalContents> parse_transfer_journal(std::string_view text);
// The file's text, through the stored-file reader with kMaxJournalFileBytes as its bound. Blocking.
std::expected<std::string, file::StoredFileError> read_journal_text(const std::filesystem::path& path);
// Of a journal over the bound, the upload its first line names (see salvage_journal_upload).
// Blocking.
std::optional<JournalHeader> salvage_oversized_journal(const std::filesystem::path& path);
// Whether the text's first line is a header object of a later format version than this one,
// which a newer program may still resume.
bool is_newer_journal(std::string_view text);
// From a text no reader accepts, the multipart upload its first line still names: the
// header's accountContextId, bucket, key and uploadId (non-empty texts) and any destination
// texts, the other fields left at their defaults. None when the line names no upload.
std::optional<JournalHeader> salvage_journal_upload(std::string_view text);
// Reads and decodes a journal file; absent on any read or decode failure. Blocking.
std::optional<JournalContents> read_transfer_journal_file(const std::filesystem::path& path);

// A plain file name whose extension is exactly "jsonl".
bool is_jsonl_file(const std::filesystem::path& path);

}  // namespace qv::transfer
