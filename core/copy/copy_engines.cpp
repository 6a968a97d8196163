/*
 * Routes a running program's transfers to the code that carries them out. Uploads, downloads,
 * source snapshots and start steps are handed unchanged to the file engines held inside, and
 * copies and moves go to the copy functions in qv::transfer. Journal, control and progress arrive
 * with each call and stay the caller's, so the object itself holds just the inner engines and a
 * clock. That clock is the one the inner engines were built with, so file transfers and copies
 * measure time alike.
 */
#include "core/copy/copy_engines.h"

#include "base/async/clock.h"
#include "core/copy/copy_or_move.h"
#include "core/copy/copy_source.h"

namespace qv::copy {
namespace {

namespace asio = boost::asio;
using transfer::CopyFailure;
using transfer::CopyJob;
using transfer::CopyOrMoveTarget;
using transfer::CopySourceHead;
using transfer::DownloadJob;
using transfer::FinishedDownload;
using transfer::ProgressState;
using transfer::SourceSnapshot;
using transfer::TransferContext;
using transfer::TransferControl;
using transfer::TransferEngines;
using transfer::TransferJournal;
using transfer::TransferVerification;
using transfer::TransferView;
using transfer::UploadJob;
using transfer::UploadResult;

// A decorator over the file engines: a new method of TransferEngines needs either a forward to
// files_ or copy code of its own here.
class CopyingEngines final : public TransferEngines {
 public:
  CopyingEngines(std::shared_ptr<TransferEngines> files, std::shared_ptr<async::Clock> clock)
      : files_(std::move(files)), clock_(std::move(clock)) {}

  std::shared_ptr<transfer::UploadStartSteps> upload_start_steps() override { return files_->upload_start_steps(); }
  std::shared_ptr<transfer::DownloadStartSteps> download_start_steps() override {
    return files_->download_start_steps();
  }
  asio::awaitable<std::expected<SourceSnapshot, CoreError>> snapshot_source(std::filesystem::path path) override {
    return files_->snapshot_source(std::move(path));
  }
  asio::awaitable<std::expected<UploadResult, CoreError>> upload(UploadJob job, TransferJournal& journal,
                                                                 TransferControl& control,
                                                                 ProgressState& progress) override {
    return files_->upload(std::move(job), journal, control, progress);
  }
  asio::awaitable<std::expected<FinishedDownload, CoreError>> download(DownloadJob job, TransferJournal& journal,
                                                                       TransferControl& control,
                                                                       ProgressState& progress) override {
    return files_->download(std::move(job), journal, control, progress);
  }
  asio::awaitable<std::expected<CopySourceHead, CoreError>> prepare_copy_source(
      TransferContext& context, std::string_view transfer_id, const TransferView& view, const CopyOrMoveTarget& target,
      const s3::S3ClientHandle& client) override {
    // Of the row's target only the move flag is passed on. The object to look up comes from the
    // view's bucket and key, and the client is the one the caller chose.
    return transfer::prepare_copy_source(context, std::string(transfer_id), target.move, view.bucket, view.key, client);
  }
  asio::awaitable<std::expected<TransferVerification, CopyFailure>> copy_or_move(CopyJob job, TransferJournal& journal,
                                                                                 TransferControl& control,
                                                                                 ProgressState& progress) override {
    // The job lives in this frame while the engine, which takes it by reference, runs.
    auto op = transfer::run_copy_or_move(job, journal, control, progress, *clock_);
    // No limits are passed above, so the engine runs with a default CopyLimits. Journal, control
    // and progress are references, so the caller must keep them alive until this await has
    // finished.
    co_return co_await std::move(op);
  }

 private:
  std::shared_ptr<TransferEngines> files_;
  std::shared_ptr<async::Clock> clock_;
};

}  // namespace

std::shared_ptr<TransferEngines> make_engines(std::shared_ptr<async::Clock> clock) {
  // The clock is copied into both arguments. Their order of evaluation is not fixed, so moving it
  // into one of them could leave the other with an empty pointer.
  return std::make_shared<CopyingEngines>(transfer::make_transfer_engines(clock), clock);
}

}  // namespace qv::copy
