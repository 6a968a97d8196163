/*
 * Moves one file for a sync cycle inside a single coroutine, in either direction. Both entries
 * refuse a request that names the wrong side, wait for a slot, write a plan, open a journal from
 * it, build a job and hand both to the engine. The slot comes first because what follows opens
 * files and talks to the store, and the journal comes before the engine because the engine works
 * against it. Slot, journal, control and progress live in the coroutine's frame, so they last
 * until the engine answers. A failure at a step is returned at once; success also sends the
 * journal off to be removed.
 */
#include "core/transfer/queue/sync_transfers.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/async/spawn.h"
#include "base/async/task_end.h"
#include "core/clock/clock.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/control/transfer_limit.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/queue/journal_open_starts.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_engines.h"
#include "core/transfer/queue/transfer_plan.h"
#include "core/transfer/upload/upload_steps.h"

namespace qv::transfer {
namespace {

namespace asio = boost::asio;

// An internal error and not invalid input, since the side is picked by the calling code.
CoreError wrong_side() { return CoreError::internal("Sync described the wrong side of a transfer."); }

// Fills the header fields both directions share. The callers add what is particular to theirs
// before the journal is opened: the source's modified time and file id for an upload, the expected
// ETag for a download.
JournalHeader sync_plan(TransferDirection direction, const s3::S3ClientHandle& client, const std::string& bucket,
                        const std::string& key, const std::filesystem::path& local_path, std::uint64_t size) {
  JournalHeader plan;
  plan.direction = direction;
  plan.account_context_id = client.account_context_id;
  plan.bucket = bucket;
  plan.key = key;
  plan.local_path = path_text(local_path);
  plan.total_bytes = size;
  // One field serves both directions: the part size of an upload, or the range size of a download.
  plan.part_size =
      direction == TransferDirection::Upload ? upload_plan_part_size(size) : plan_download_ranges(size).range_size;
  plan.created_at = unix_now_ms();
  return plan;
}

// The start time and the window share one clock reading, so the first window begins exactly when
// the transfer does, with 0 beside it.
std::shared_ptr<ProgressState> fresh_progress(std::uint64_t size) {
  auto progress = std::make_shared<ProgressState>();
  progress->bytes_total = size;
  progress->started_at = ProgressState::Clock::now();
  progress->window = {progress->started_at, 0};
  return progress;
}

// The slot belongs to the caller's frame, so it outlives this coroutine and lasts through the
// engine's run. Both the account's semaphore and the shared limit must be set before the wait
// begins. The callers report false as a cancelled transfer.
asio::awaitable<bool> take_slot(TransferContext& context, const s3::S3ClientHandle& client, TransferSlot& slot) {
  slot.account = account_transfer_semaphore(context.account_limits, client.account_context_id);
  slot.limit = context.limit;
  co_return co_await acquire_transfer_slot(slot);
}

// The file the upload sends. A sync action has just looked at it and found the walked file, so
// that look stands; the engine opens the body only while the file is still that one.
asio::awaitable<std::expected<SourceSnapshot, CoreError>> upload_source(TransferContext& context,
                                                                        const SyncUploadRequest& request) {
  if (request.walked) co_return *request.walked;
  co_return co_await context.engines->snapshot_source(request.local_path);
}

// A finished transfer's journal goes while its caller moves on. Only a later run of the same
// transfer needs it gone, and the journal's name stays held until it is.
void remove_journal_meanwhile(const asio::any_io_executor& executor, TransferJournal journal) {
  // A small file's journal never reaches the disk: let go of it here, without a task.
  if (journal_never_written(journal)) {
    (void)take_journal_removal(journal);
    return;
  }
  // The task takes the journal over by move, because the caller's frame it lived in ends soon
  // after.
  async::spawn_task(executor, remove_transfer_journal(std::move(journal)),
                    async::TaskEnd(executor, "a journal removal"));
}

}  // namespace

asio::awaitable<std::expected<SyncUploadOutcome, CoreError>> run_sync_upload(std::shared_ptr<TransferContext> context,
                                                                             SyncUploadRequest request) {
  // A local file can be replaced by a download alone. Checked before the slot is taken, so a wrong
  // request holds up nobody.
  if (std::holds_alternative<ReplaceLocalFile>(request.replaces)) co_return std::unexpected(wrong_side());
  // Stays empty for ReplaceNothing, which later gives allow_overwrite = false. A
  // ReplaceRemoteVersion with the ETag "abc" gives allow_overwrite = true and "abc" as the version
  // expected.
  std::optional<std::string> expected_etag;
  if (const auto* remote = std::get_if<ReplaceRemoteVersion>(&request.replaces)) expected_etag = remote->etag;
  TransferSlot slot;
  if (!co_await take_slot(*context, request.client, slot)) co_return std::unexpected(transfer_cancelled_error());
  // Looked at after the wait for a slot, so a snapshot taken here does not grow old in the queue.
  auto snapshot = co_await upload_source(*context, request);
  if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
  JournalHeader plan = sync_plan(TransferDirection::Upload, request.client, request.bucket, request.key,
                                 request.local_path, request.size);
  plan.source_modified_nanos = snapshot->modified_nanos;
  plan.source_file_id = snapshot->file_id;
  // A small file's bytes come in the journal's job: one trip to the pool fewer. Bytes the caller
  // read already need none.
  const bool read_already = request.walked && request.read_body && request.read_body->size() == request.size &&
                            request.size <= kInMemoryUploadBody;
  // Stays null when the caller's bytes are usable or the engines offer no start steps. A caller's
  // body of 10 bytes for a request of 12 is not usable: the sizes differ, so the file is read
  // again.
  std::shared_ptr<UploadBodyStart> start;
  if (auto steps = read_already ? nullptr : context->engines->upload_start_steps())
    start = std::make_shared<UploadBodyStart>(std::move(steps), request.local_path, *snapshot);
  // The plan is moved away here, so the snapshot's fields have to be in it by now. `start` is kept
  // as well, since its body is collected after the open.
  auto journal = co_await open_transfer_journal(std::move(plan), *context->journals, start);
  if (!journal) co_return std::unexpected(std::move(journal.error()));
  // No queue row points to this control, so the pause and cancel commands cannot reach the run.
  TransferControl control;
  auto progress = fresh_progress(request.size);
  UploadJob job;
  job.snapshot = *snapshot;
  job.client = request.client;
  job.bucket = request.bucket;
  job.key = request.key;
  job.local_path = request.local_path;
  job.allow_overwrite = expected_etag.has_value();
  job.expected_etag = std::move(expected_etag);
  job.size = request.size;
  job.parts_in_flight = context->parts_in_flight;
  // A configured byte that names no checksum falls back to CRC32 and does not fail the upload.
  job.checksum = upload_checksum_from_byte(context->upload_checksum).value_or(UploadChecksum::CRC32);
  // At most one of these two lines runs, because `start` is made only when the bytes were not read
  // already. With neither, first_body is left as the job made it.
  if (read_already) job.first_body = std::move(request.read_body);
  if (start) job.first_body = std::move(start->first_body);
  auto done = co_await context->engines->upload(std::move(job), *journal, control, *progress);
  // A failed run returns ahead of the removal, so its journal is not asked to go.
  if (!done) co_return std::unexpected(std::move(done.error()));
  remove_journal_meanwhile(co_await asio::this_coro::executor, std::move(*journal));
  co_return SyncUploadOutcome{std::move(done->etag), request.size, std::move(done->server_side_encryption),
                              std::move(done->sse_customer_algorithm)};
}

asio::awaitable<std::expected<SyncDownloadOutcome, CoreError>> run_sync_download(
    std::shared_ptr<TransferContext> context, SyncDownloadRequest request) {
  // The mirror of the upload's check: a remote version is nothing a download can replace.
  if (std::holds_alternative<ReplaceRemoteVersion>(request.replaces)) co_return std::unexpected(wrong_side());
  TransferSlot slot;
  if (!co_await take_slot(*context, request.client, slot)) co_return std::unexpected(transfer_cancelled_error());
  JournalHeader plan = sync_plan(TransferDirection::Download, request.client, request.bucket, request.key,
                                 request.local_path, request.size);
  plan.etag = request.expected_etag;
  DownloadJob job;
  job.client = request.client;
  job.bucket = request.bucket;
  job.key = request.key;
  job.folder = request.folder;
  job.folder_identity = request.folder_identity;
  job.destination = request.local_path;
  // The copy goes beside the destination: /a/b/x.txt with the name y.txt gives /a/b/y.txt.
  if (request.conflict_copy_name) job.conflict_copy = request.local_path.parent_path() / *request.conflict_copy_name;
  // The overwrite counts as confirmed for the recorded file. Under ReplaceNothing both fields keep
  // the job's defaults.
  if (const auto* local = std::get_if<ReplaceLocalFile>(&request.replaces)) {
    job.overwrite_confirmed = true;
    job.confirmed_destination = local->record;
  }
  job.expected_etag = request.expected_etag;
  job.size = request.size;
  job.ranges_in_flight = context->parts_in_flight;
  // A small file's folder and partial file come in the journal's job, one trip to the pool fewer;
  // one small enough to be kept in memory has them made after its GET instead.
  std::shared_ptr<DownloadStart> start;
  // Asked once the job is filled in, because the answer depends on the job.
  if (auto steps = context->engines->download_start_steps(); steps && steps->starts_ahead(job))
    start = std::make_shared<DownloadStart>(std::move(steps), job);
  auto journal = co_await open_transfer_journal(std::move(plan), *context->journals, start);
  if (!journal) co_return std::unexpected(std::move(journal.error()));
  // Collected after the open, whose job is where the early work is done. Without a start the
  // engine does that work itself.
  if (start) job.ahead = std::move(start->ahead);
  TransferControl control;
  auto progress = fresh_progress(request.size);
  auto done = co_await context->engines->download(std::move(job), *journal, control, *progress);
  if (!done) co_return std::unexpected(std::move(done.error()));
  remove_journal_meanwhile(co_await asio::this_coro::executor, std::move(*journal));
  co_return SyncDownloadOutcome{request.size, done->kept_as_conflict_copy};
}

}  // namespace qv::transfer
