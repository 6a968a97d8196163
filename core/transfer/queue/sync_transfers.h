// The two entries a sync cycle moves single files through: the queue's limits, plan, journal
// and engines, without a row, events, controls or conflict prompts.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"
#include "core/transfer/download/download_job.h"
#include "core/transfer/upload/upload_job.h"

namespace qv::transfer {

struct TransferContext;

// What a sync transfer may replace at its destination.
struct ReplaceRemoteVersion {
  std::string etag;
};
struct ReplaceLocalFile {
  ConfirmedDestination record;  // the sync baseline's record of the local file
};
struct ReplaceNothing {};
using SyncReplace = std::variant<ReplaceRemoteVersion, ReplaceLocalFile, ReplaceNothing>;

struct SyncUploadRequest {
  SyncReplace replaces = ReplaceNothing{};
  s3::S3ClientHandle client;
  std::string bucket;
  std::string key;
  std::filesystem::path local_path;
  std::uint64_t size = 0;
  // The file as the walk saw it and its caller has just found it again: the run takes no look of
  // its own and sends nothing once another file is at the path.
  std::optional<SourceSnapshot> walked;
  // The whole file as its caller read it while it was `walked`'s: the first attempt sends these
  // bytes and nothing reads the file again.
  std::shared_ptr<std::string> read_body;
};

struct SyncDownloadRequest {
  SyncReplace replaces = ReplaceNothing{};
  s3::S3ClientHandle client;
  std::string bucket;
  std::string key;
  std::filesystem::path folder;
  std::filesystem::path local_path;
  std::optional<std::string> expected_etag;
  std::optional<std::string> conflict_copy_name;
  std::uint64_t size = 0;
  // The folder as the job's run found it; the download never creates it or writes into another.
  std::optional<FolderIdentity> folder_identity;
};

struct SyncUploadOutcome {
  std::optional<std::string> etag;
  std::uint64_t size = 0;
  // As PutObject answered them; under SSE-KMS, DSSE-KMS or SSE-C the ETag is no MD5.
  std::optional<std::string> server_side_encryption;
  std::optional<std::string> sse_customer_algorithm;
};

struct SyncDownloadOutcome {
  std::uint64_t size = 0;
  bool kept_as_conflict_copy = false;
};

boost::asio::awaitable<std::expected<SyncUploadOutcome, CoreError>> run_sync_upload(
    std::shared_ptr<TransferContext> context, SyncUploadRequest request);
boost::asio::awaitable<std::expected<SyncDownloadOutcome, CoreError>> run_sync_download(
    std::shared_ptr<TransferContext> context, SyncDownloadRequest request);

}  // namespace qv::transfer
