// The multipart upload that resuming and completing work on: an upload's, or a copy's
// destination, lent for one call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/s3/s3_clients.h"
#include "core/transfer/upload/upload_job.h"

namespace qv::transfer {

struct MultipartTarget {
  s3::S3ClientHandle client;
  std::string bucket;
  std::string key;
  std::string upload_id;
  std::uint64_t size = 0;  // what the completed object must measure
  std::optional<std::string> expected_etag;
  bool allow_overwrite = false;
  // The algorithm the upload was created with; its per-part values are listed and sent back.
  UploadChecksum checksum = UploadChecksum::CRC32;
  // The upload id came from a saved journal: the process that wrote it may have sent the
  // completion before it stopped.
  bool resumed = false;
};

struct CompletedObject {
  std::optional<std::string> etag;
  std::optional<std::string> checksum;       // the whole object's value of the target's algorithm
  std::optional<std::string> checksum_type;  // "COMPOSITE", "FULL_OBJECT" or as sent

  bool operator==(const CompletedObject&) const = default;
};

}  // namespace qv::transfer
