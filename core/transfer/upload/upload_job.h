// What one file upload is asked to do, the identity of its source file, and what it reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/s3/s3_clients.h"
#include "core/transfer/checksums/checksum.h"
#include "core/transfer/local/file_snapshot.h"
#include "core/transfer/upload/upload_part_plan.h"

namespace qv::transfer {

// Declaration order is the byte the transfer context and the sync engine pass; do not reorder.
enum class UploadChecksum : std::uint8_t { CRC32, CRC64NVME, SHA256 };

// None for a byte that names no algorithm.
std::optional<UploadChecksum> upload_checksum_from_byte(std::uint8_t value);
// "CRC32", "CRC64NVME", "SHA256": the value of the request's checksum algorithm.
std::string_view upload_checksum_algorithm(UploadChecksum checksum);
// The kind a read-back compares.
ChecksumKind upload_checksum_kind(UploadChecksum checksum);

struct UploadJob {
  SourceSnapshot snapshot;
  s3::S3ClientHandle client;  // the Transfer client of the bucket's account and region
  std::string bucket;
  std::string key;
  std::filesystem::path local_path;
  std::optional<std::string> expected_etag;  // If-Match when overwriting
  std::uint64_t size = 0;
  std::uint64_t parts_in_flight = 4;  // 0 counts as 1
  bool allow_overwrite = false;       // false: If-None-Match "*"
  UploadChecksum checksum = UploadChecksum::CRC32;
  // Files up to this size take one PutObject; larger ones go multipart in parts of (at least)
  // it. The journal header records the plan's part size.
  std::uint64_t part_size = kUploadPartSize;
  // A small file's bytes, read with its snapshot; the first attempt sends them.
  std::shared_ptr<std::string> first_body;
};

struct UploadResult {
  std::optional<std::string> etag;
  std::uint32_t parts_sent = 0;  // 1 for a single upload; multipart: parts this run sent
  std::uint32_t part_count = 0;  // 0 for a single upload; multipart: parts in the plan
  // What the single PutObject answered of the object's encryption: under SSE-KMS, DSSE-KMS or
  // SSE-C its ETag is no MD5 of the bytes.
  std::optional<std::string> server_side_encryption;
  std::optional<std::string> sse_customer_algorithm;

  bool operator==(const UploadResult&) const = default;
};

}  // namespace qv::transfer
