/*
 * Implements TransferEngines by forwarding each operation to the free function that does the work,
 * adding the shared clock for uploads, downloads and copies. Callers get the object through
 * make_transfer_engines and see only the interface. Journal, control and progress are passed on by
 * reference, so they must outlive the returned awaitable, and so must the engines object, which
 * holds the clock.
 */
#include "core/transfer/transfer_engines.h"

#include "base/async/clock.h"
#include "core/transfer/copy_or_move.h"
#include "core/transfer/copy_source.h"
#include "core/transfer/download.h"
#include "core/transfer/source_snapshot.h"
#include "core/transfer/upload.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;

class RealEngines final : public TransferEngines {
 public:
  explicit RealEngines(std::shared_ptr<async::Clock> clock) : clock_(std::move(clock)) {}

  asio::awaitable<std::expected<SourceSnapshot, CoreError>> snapshot_source(std::filesystem::path path) override {
    return snapshot_source_file(std::move(path));
  }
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
  asio::awaitable<std::expected<CopySourceHead, CoreError>> prepare_copy_source(
      TransferContext& context, std::string_view transfer_id, const TransferView& view,
      const CopyOrMoveTarget& target, const browse::S3ClientHandle& client) override {
    // The qualifier is needed: unqualified, the name would find this member function instead of
    // the free one.
    return transfer::prepare_copy_source(context, std::string(transfer_id), target.move, view.bucket, view.key, client);
  }
  asio::awaitable<std::expected<TransferVerification, CopyFailure>> copy_or_move(CopyJob job, TransferJournal& journal,
                                                                                 TransferControl& control,
                                                                                 ProgressState& progress) override {
    // Being a coroutine itself, this method keeps job in its frame until the copy ends. A plain
    // forwarding return would destroy job before the lazily started work ran.
    auto op = run_copy_or_move(job, journal, control, progress, *clock_);
    co_return co_await std::move(op);
  }

 private:
  std::shared_ptr<async::Clock> clock_;
};

}  // namespace

// The clock must not be null, since the engines dereference it unchecked.
std::shared_ptr<TransferEngines> make_transfer_engines(std::shared_ptr<async::Clock> clock) {
  return std::make_shared<RealEngines>(std::move(clock));
}

}  // namespace qv::transfer
