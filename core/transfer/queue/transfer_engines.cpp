/*
 * Joins the queue's engine interface to the code that reads, uploads and downloads local files. A
 * run may first ask for start steps, which do blocking file work inside the job that opens its
 * journal, and then awaits the upload or download with that journal. The engines keep nothing
 * between transfers but a shared clock. Copies are answered with an error here.
 */
#include "core/transfer/queue/transfer_engines.h"

#include "base/async/clock.h"
#include "core/transfer/download/download.h"
#include "core/transfer/download/ranged_download.h"
#include "core/transfer/upload/source_snapshot.h"
#include "core/transfer/upload/upload.h"
#include "core/transfer/upload/upload_steps.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;

// Holds no state, so a new one can be made for each run. Its methods block and belong in a pool
// job, not on the coroutine's thread.
class FileUploadStart final : public UploadStartSteps {
 public:
  std::expected<SourceSnapshot, CoreError> snapshot(const std::filesystem::path& path) override {
    return read_source_snapshot(path);
  }
  // Only a body sent in one request from memory; a failed read is left for the attempt to meet
  // and report.
  std::shared_ptr<std::string> first_body(const std::filesystem::path& path, const SourceSnapshot& snapshot) override {
    // A file of exactly the limit is still read here; one byte more gives null and leaves the
    // reading to the engine.
    if (snapshot.size > kInMemoryUploadBody) return nullptr;
    auto bytes = read_source_bytes(path, snapshot, 0, snapshot.size);
    if (!bytes) return nullptr;
    return std::make_shared<std::string>(std::move(*bytes));
  }
};

class FileDownloadStart final : public DownloadStartSteps {
 public:
  // A body held in memory needs no folder or partial file before its GET, so there is nothing to
  // do ahead.
  bool starts_ahead(const DownloadJob& job) override { return !download_held_in_memory(job); }
  std::shared_ptr<DownloadAhead> prepare(const DownloadJob& job, const JournalHeader& plan) override {
    return prepare_download_ahead(job, plan);
  }
};

class FileEngines final : public TransferEngines {
 public:
  // Shares the clock, because the runs are given a plain reference to it and it must live until
  // they end.
  explicit FileEngines(std::shared_ptr<async::Clock> clock) : clock_(std::move(clock)) {}

  std::shared_ptr<UploadStartSteps> upload_start_steps() override { return std::make_shared<FileUploadStart>(); }
  std::shared_ptr<DownloadStartSteps> download_start_steps() override { return std::make_shared<FileDownloadStart>(); }

  asio::awaitable<std::expected<SourceSnapshot, CoreError>> snapshot_source(std::filesystem::path path) override {
    return snapshot_source_file(std::move(path));
  }
  // Not a coroutine itself: it passes on run_upload's awaitable. The journal, control and progress
  // are references, so the caller must keep them alive until that awaitable has finished; the same
  // holds for download.
  asio::awaitable<std::expected<UploadResult, CoreError>> upload(UploadJob job, TransferJournal& journal,
                                                                 TransferControl& control,
                                                                 ProgressState& progress) override {
    return run_upload(std::move(job), journal, control, progress, *clock_);
  }
  asio::awaitable<std::expected<FinishedDownload, CoreError>> download(DownloadJob job, TransferJournal& journal,
                                                                       TransferControl& control,
                                                                       ProgressState& progress) override {
    return run_download(std::move(job), journal, control, progress, *clock_);
  }
  // The error arrives when the result is awaited, as it would from a working engine, so callers
  // need no separate path.
  asio::awaitable<std::expected<CopySourceHead, CoreError>> prepare_copy_source(TransferContext&, std::string_view,
                                                                                const TransferView&,
                                                                                const CopyOrMoveTarget&,
                                                                                const s3::S3ClientHandle&) override {
    co_return std::unexpected(CoreError::internal("Copies are not available in this build."));
  }
  asio::awaitable<std::expected<TransferVerification, CopyFailure>> copy_or_move(CopyJob, TransferJournal&,
                                                                                 TransferControl&,
                                                                                 ProgressState&) override {
    // Sets the error alone. Verification, stage and refusal stay empty, since no copy was begun.
    co_return std::unexpected(CopyFailure{CoreError::internal("Copies are not available in this build.")});
  }

 private:
  std::shared_ptr<async::Clock> clock_;
};

}  // namespace

// Callers get the interface, and the class stays private to this translation unit.
std::shared_ptr<TransferEngines> make_transfer_engines(std::shared_ptr<async::Clock> clock) {
  return std::make_shared<FileEngines>(std::move(clock));
}

}  // namespace qv::transfer
