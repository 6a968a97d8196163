// The engines a transfer run calls, behind one interface so the queue can be driven by doubles.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/errors/core_error.h"
#include "core/s3/s3_clients.h"
#include "core/transfer/download/download_job.h"
#include "core/transfer/queue/transfer_view.h"
#include "core/transfer/upload/upload_job.h"

namespace qv::async {
class Clock;
}

namespace qv::transfer {

class TransferJournal;
struct JournalHeader;
struct TransferContext;
struct TransferControl;
struct ProgressState;

// What HeadObject told about a copy's source.
struct CopySourceHead {
  std::optional<std::string> etag;
  std::uint64_t size = 0;
  std::optional<std::string> storage_class;
  std::optional<std::pair<std::string, ChecksumKind>> checksum;
  std::optional<std::string> version_id;
  // What a copy written through this computer carries over: the content headers as sent
  // (Expires unparsed) and the user metadata by name.
  std::optional<std::string> content_type;
  std::optional<std::string> content_encoding;
  std::optional<std::string> content_disposition;
  std::optional<std::string> content_language;
  std::optional<std::string> cache_control;
  std::optional<std::string> expires;
  std::map<std::string, std::string> metadata;
  bool operator==(const CopySourceHead&) const = default;
};

struct CopyJob {
  s3::S3ClientHandle source_client;
  s3::S3ClientHandle destination_client;
  std::string source_bucket;
  std::string source_key;
  std::string destination_bucket;
  std::string destination_key;
  TransferRoute route = TransferRoute::ServerSide;
  bool move = false;
  CopySourceHead head;
  std::optional<std::string> replace_etag;
  bool overwrite = false;
  std::uint64_t parts_in_flight = 4;
};

struct CopyFailure {
  CoreError error;
  std::optional<TransferVerification> verification;  // a copy verified before the failure
  std::optional<MoveStage> failed_at;
  std::optional<MoveRefusal> refusal;
};

// Blocking steps of an upload's start that its run takes in the pool job opening its journal,
// instead of a trip to the pool each.
class UploadStartSteps {
 public:
  virtual ~UploadStartSteps() = default;
  // What snapshot_source answers.
  virtual std::expected<SourceSnapshot, CoreError> snapshot(const std::filesystem::path& path) = 0;
  // The bytes the first attempt sends, read only while the file is still `snapshot`'s; null
  // leaves the reading to the engine.
  virtual std::shared_ptr<std::string> first_body(const std::filesystem::path& path,
                                                  const SourceSnapshot& snapshot) = 0;
};

// The blocking start of a small download (its folder found, its partial file made) that its run
// takes in the pool job opening its journal.
class DownloadStartSteps {
 public:
  virtual ~DownloadStartSteps() = default;
  // False for a download whose start comes after its GET (a small body kept in memory): the
  // journal's open then needs no job of its own.
  virtual bool starts_ahead(const DownloadJob& job) = 0;
  // Null leaves the work to the engine. `plan` is the journal header the run opens.
  virtual std::shared_ptr<DownloadAhead> prepare(const DownloadJob& job, const JournalHeader& plan) = 0;
};

class TransferEngines {
 public:
  virtual ~TransferEngines() = default;

  // Null (the default): the run awaits snapshot_source on its own.
  virtual std::shared_ptr<UploadStartSteps> upload_start_steps() { return nullptr; }
  // Null (the default): the download engine starts on its own.
  virtual std::shared_ptr<DownloadStartSteps> download_start_steps() { return nullptr; }

  virtual boost::asio::awaitable<std::expected<SourceSnapshot, CoreError>> snapshot_source(
      std::filesystem::path path) = 0;
  virtual boost::asio::awaitable<std::expected<UploadResult, CoreError>> upload(UploadJob job, TransferJournal& journal,
                                                                                TransferControl& control,
                                                                                ProgressState& progress) = 0;
  virtual boost::asio::awaitable<std::expected<FinishedDownload, CoreError>> download(DownloadJob job,
                                                                                      TransferJournal& journal,
                                                                                      TransferControl& control,
                                                                                      ProgressState& progress) = 0;
  virtual boost::asio::awaitable<std::expected<CopySourceHead, CoreError>> prepare_copy_source(
      TransferContext& context, std::string_view transfer_id, const TransferView& view, const CopyOrMoveTarget& target,
      const s3::S3ClientHandle& client) = 0;
  virtual boost::asio::awaitable<std::expected<TransferVerification, CopyFailure>> copy_or_move(
      CopyJob job, TransferJournal& journal, TransferControl& control, ProgressState& progress) = 0;
};

// The file engines (uploads, downloads); copies answer Internal here and are added by
// copy::make_engines. `clock` paces their retries.
std::shared_ptr<TransferEngines> make_transfer_engines(std::shared_ptr<async::Clock> clock);

}  // namespace qv::transfer
