/*
 * Cleans up what an abandoned transfer left behind, then deletes its journal. The journal file
 * goes last, so an abort that fails leaves the upload's record on disk for a later pass.
 * retire_pass drives this for stale journals: it drains the uploads the store keeps in memory,
 * then lists the folder and reads each candidate again while holding its name. The pass over all
 * accounts and the one for a newly connected account share that code. File work goes through
 * run_blocking, and the store's mutex is released before each co_await.
 */
#include "core/transfer/journal/journal_retire.h"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "base/async/spawn.h"
#include "base/async/task_end.h"
#include "core/blocking/blocking.h"
#include "core/log/log.h"
#include "core/s3/s3_clients.h"
#include "core/transfer/journal/journal_file_ops.h"
#include "core/transfer/journal/journal_name_locks.h"
#include "core/transfer/journal/journal_scan.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/journal/multipart_abort.h"
#include "core/transfer/journal/partial_file.h"

namespace qv::transfer {
namespace {

constexpr std::string_view kRetireQueueTarget = "quorvane_core::transfer::queue";
constexpr std::string_view kRetireDownloadTarget = "quorvane_core::transfer::download";
constexpr std::string_view kRetireJournalTarget = "quorvane_core::transfer::journal";

enum class PathKind { Missing, Regular, Other };

// A folder that cannot be opened is an error, but a failure part way through the listing still
// returns the paths gathered so far.
std::expected<std::vector<std::filesystem::path>, IoError> list_jsonl_files(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(IoError{ec, ec.message()});
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (is_jsonl_file(it->path())) entries.push_back(it->path());
  }
  return entries;
}

// symlink_status does not follow links, so a symbolic link counts as Other even when it points to
// a regular file. A status that cannot be read counts as Missing.
std::expected<PathKind, IoError> kind_of(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, ec);
  if (ec || !std::filesystem::exists(status)) return PathKind::Missing;
  return std::filesystem::is_regular_file(status) ? PathKind::Regular : PathKind::Other;
}

// remove returns false with a clear error code when the file is already gone, and that counts as
// success here.
std::expected<void, IoError> remove_regular(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::remove(path, ec) && ec) return std::unexpected(IoError{ec, ec.message()});
  return {};
}

// Takes the rewrite file along with the journal: for "a.jsonl" that is "a.jsonl.tmp". Neither
// result is looked at, so retire_journal reports success once both removals have been tried.
boost::asio::awaitable<void> remove_journal_file(JournalFileOps& ops, const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  auto remove = [&ops, path] { return ops.remove(path); };
  co_await run_blocking(std::move(remove));
  auto remove_temp = [&ops, temp] { return ops.remove(temp); };
  co_await run_blocking(std::move(remove_temp));
}

// Deletes the partial file only when it is a regular file in the destination's own folder. Every
// other outcome returns quietly or logs, so the caller goes on to delete the journal regardless.
boost::asio::awaitable<void> remove_stale_partial_file(const JournalHeader& header) {
  const std::filesystem::path destination(header.local_path);
  auto partial = partial_file_path(destination, header);
  if (!partial) co_return;
  const std::filesystem::path folder = partial->parent_path();
  // The paths come from a saved header, so they are checked before anything is deleted. A bare
  // destination such as "a.bin" has an empty parent path and is refused too.
  if (folder.empty() || destination.parent_path().empty() || folder != destination.parent_path()) {
    QV_WARN(kRetireDownloadTarget, "a stale download's partial file is not beside its destination; leaving it");
    co_return;
  }
  auto inspect = [path = *partial] { return kind_of(path); };
  auto kind = co_await run_blocking(std::move(inspect));
  if (!kind || *kind == PathKind::Missing) co_return;
  if (*kind == PathKind::Other) {
    QV_WARN(kRetireDownloadTarget,
            "something that is not a regular file is sitting at a stale download's partial path; leaving it alone");
    co_return;
  }
  auto remove = [path = *partial] { return remove_regular(path); };
  auto removed = co_await run_blocking(std::move(remove));
  if (!removed)
    QV_INFO(kRetireDownloadTarget,
            "could not remove the partial file of a stale download; the journal is still retired",
            log::field("err", removed.error().text));
}

}  // namespace

boost::asio::awaitable<std::vector<ListedJournal>> list_journals(const JournalStore& store) {
  auto op = list_journals_in(store.dir);
  co_return co_await std::move(op);
}

// A folder that cannot be listed gives an empty result, and journals that cannot be read are left
// out. The path is taken by value because the coroutine may outlive the caller's copy.
boost::asio::awaitable<std::vector<ListedJournal>> list_journals_in(std::filesystem::path dir) {
  std::vector<ListedJournal> listed;
  auto list = [dir = std::move(dir)] { return list_jsonl_files(dir); };
  auto paths = co_await run_blocking(std::move(list));
  if (!paths) co_return listed;
  for (std::filesystem::path& path : *paths) {
    auto contents = co_await read_transfer_journal(path);
    if (contents) listed.push_back(ListedJournal{std::move(path), std::move(contents->header)});
  }
  // Directory iteration has no defined order; sorting makes passes over the same files run in the
  // same order.
  std::sort(listed.begin(), listed.end(),
            [](const ListedJournal& a, const ListedJournal& b) { return a.path < b.path; });
  co_return listed;
}

// The limit itself is not stale: an age of 1'209'600'000 ms stays, one millisecond more goes. A
// creation time in the future gives a negative age and is not stale.
bool journal_is_stale(std::int64_t created_at, std::int64_t now_ms) {
  std::int64_t age = 0;
  // A difference that does not fit is pinned to the end it overflowed towards. With now_ms 5 and
  // created_at at the lowest int64 the age becomes the maximum, so stale; a positive created_at
  // with a hugely negative now_ms gives the minimum, so not stale.
  if (__builtin_sub_overflow(now_ms, created_at, &age))
    age = created_at < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return age > kStaleJournalAgeMs;
}

namespace {

// Both the account filter in retire_pass and the abort itself choose their side through this test.
// If they disagreed, a pass for one account would pick up uploads that need another account's
// connection.
bool aborts_at_destination(const JournalHeader& header) {
  return header.destination_account_context_id && header.destination_bucket && header.destination_key;
}

// The account whose connection the abort of the header's upload needs.
const std::string& abort_account(const JournalHeader& header) {
  return aborts_at_destination(header) ? *header.destination_account_context_id : header.account_context_id;
}

}  // namespace

boost::asio::awaitable<bool> abort_journal_upload(s3::S3Clients& clients, const JournalHeader& header) {
  // No upload counts as one already gone, so callers need no case of their own for it.
  if (!header.upload_id) co_return true;
  const bool to_destination = aborts_at_destination(header);
  const std::string& account = abort_account(header);
  const std::string& bucket = to_destination ? *header.destination_bucket : header.bucket;
  const std::string& key = to_destination ? *header.destination_key : header.key;
  // Without a client the answer is false, which callers treat as "try again later" and keep the
  // upload's record.
  auto handle = clients.s3_client_for_bucket(account, bucket, s3::ClientKind::Transfer);
  if (!handle) {
    QV_INFO(kRetireQueueTarget, "cannot abort an abandoned multipart upload yet; its account is not available",
            log::field("kind", core_error_kind_name(handle.error().kind())));
    co_return false;
  }
  // Owns the client while the abort, which is given a reference, is suspended.
  std::shared_ptr<const aws::AwsClient> client = handle->client;
  co_return co_await abort_multipart_upload(*client, bucket, key, *header.upload_id);
}

namespace {

// Locking the weak pointer keeps the clients alive until the abort ends; if they are already gone,
// nothing is aborted. The result is dropped, since open_transfer_journal writes its fresh journal
// either way.
boost::asio::awaitable<void> abort_replaced_upload(std::weak_ptr<s3::S3Clients> weak, JournalHeader header) {
  std::shared_ptr<s3::S3Clients> clients = weak.lock();
  if (clients) co_await abort_journal_upload(*clients, header);
}

}  // namespace

std::function<boost::asio::awaitable<void>(JournalHeader)> replaced_upload_aborter(
    std::weak_ptr<s3::S3Clients> clients) {
  // A plain lambda, not a coroutine: the pointer and header are copied or moved into the frame of
  // abort_replaced_upload, so the awaitable does not depend on the lambda's captures.
  return [clients = std::move(clients)](JournalHeader header) {
    return abort_replaced_upload(clients, std::move(header));
  };
}

boost::asio::awaitable<bool> retire_journal(JournalStore& store, s3::S3Clients& clients, std::filesystem::path path,
                                            JournalHeader header) {
  // The partial file is considered only for a download without an upload id.
  if (header.upload_id) {
    auto abort_op = abort_journal_upload(clients, header);
    // Returning before the removal keeps the upload id on disk; without it no later pass could
    // name the upload.
    if (!co_await std::move(abort_op)) co_return false;
  } else if (header.direction == TransferDirection::Download) {
    auto partial_op = remove_stale_partial_file(header);
    co_await std::move(partial_op);
  }
  auto remove_op = remove_journal_file(*store.ops, path);
  co_await std::move(remove_op);
  co_return true;
}

boost::asio::awaitable<void> retire_finished_journal(JournalStore& store, s3::S3Clients& clients,
                                                     std::filesystem::path path) {
  // The file name is the lock key, the same string open_transfer_journal acquires. The hold lives
  // to the end of the coroutine, so no run can open the journal between the read and the delete.
  std::unique_ptr<JournalHold> hold = store.locks->try_acquire(path.filename().string());
  if (!hold) co_return;
  auto read_op = read_transfer_journal(path);
  auto saved = co_await std::move(read_op);
  if (!saved) co_return;
  auto retire_op = retire_journal(store, clients, path, saved->header);
  if (co_await std::move(retire_op))
    QV_INFO(kRetireJournalTarget, "retired the journal of a transfer that ended without running",
            log::field("bucket", saved->header.bucket));
}

namespace {

// One pass; with `account`, only the uploads whose abort goes through that account.
boost::asio::awaitable<void> retire_pass(JournalStore& store, s3::S3Clients& clients, std::int64_t now_ms,
                                         std::optional<std::string> account) {
  // With an account given, a journal without an upload id does not match, so stale downloads that
  // only left a partial file wait for a pass over all accounts.
  auto ours = [&account](const JournalHeader& header) {
    return !account || (header.upload_id && abort_account(header) == *account);
  };
  // Their journals are gone already: the ids stay in memory until an abort succeeds (or finds
  // the upload gone), retried when their account connects.
  std::vector<JournalHeader> pruned;
  {
    // The matching uploads are moved out under the lock and aborted after it is released; taking
    // them out also keeps a concurrent pass from aborting them twice. For account A, [A1, B1, A2]
    // is partitioned to [B1, A1, A2]; A1 and A2 leave and B1 stays.
    std::lock_guard lock(store.pruned_mutex);
    auto mine = std::stable_partition(store.pruned_uploads.begin(), store.pruned_uploads.end(),
                                      [&](const JournalHeader& h) { return !ours(h); });
    pruned.assign(std::make_move_iterator(mine), std::make_move_iterator(store.pruned_uploads.end()));
    store.pruned_uploads.erase(mine, store.pruned_uploads.end());
  }
  std::vector<JournalHeader> pending;
  for (JournalHeader& header : pruned) {
    auto abort_op = abort_journal_upload(clients, header);
    if (!co_await std::move(abort_op)) pending.push_back(std::move(header));
  }
  if (!pending.empty()) {
    std::lock_guard lock(store.pruned_mutex);
    // Appended rather than assigned, so entries that stayed or were added during the aborts are
    // kept.
    for (JournalHeader& header : pending) store.pruned_uploads.push_back(std::move(header));
  }
  auto list_op = list_journals(store);
  std::vector<ListedJournal> journals = co_await std::move(list_op);
  for (const ListedJournal& listed : journals) {
    // A cheap first filter on the listed headers, before any name is taken.
    if (!journal_is_stale(listed.header.created_at, now_ms) || !ours(listed.header)) continue;
    // A run of this process may have resumed or replaced it since the listing.
    std::unique_ptr<JournalHold> hold = store.locks->try_acquire(listed.path.filename().string());
    if (!hold) {
      QV_DEBUG(kRetireJournalTarget, "a stale journal is in use by a transfer; leaving it");
      continue;
    }
    auto read_op = read_transfer_journal(listed.path);
    auto current = co_await std::move(read_op);
    // The second read, made under the hold, decides: the file may be gone, or a fresh journal with
    // a recent creation time may have taken its place.
    if (!current || !journal_is_stale(current->header.created_at, now_ms)) continue;
    auto retire_op = retire_journal(store, clients, listed.path, current->header);
    // The result is not needed: after a failed abort the journal is still there for the next pass.
    co_await std::move(retire_op);
  }
}

// Owns the store and the clients for as long as the pass runs, since retire_pass takes only
// references.
boost::asio::awaitable<void> abort_pending_uploads(std::shared_ptr<JournalStore> store,
                                                   std::shared_ptr<s3::S3Clients> clients, std::string account,
                                                   std::int64_t now_ms) {
  auto op = retire_pass(*store, *clients, now_ms, std::move(account));
  co_await std::move(op);
}

}  // namespace

boost::asio::awaitable<void> retire_stale_journals(JournalStore& store, s3::S3Clients& clients, std::int64_t now_ms) {
  // Left empty, which retire_pass reads as no filter on the account.
  std::optional<std::string> every_account;
  auto op = retire_pass(store, clients, now_ms, std::move(every_account));
  co_await std::move(op);
}

// Returns without waiting for the aborts; the arguments are moved into the coroutine, so the
// caller need not keep them alive.
void start_pending_aborts(const boost::asio::any_io_executor& executor, std::shared_ptr<JournalStore> store,
                          std::shared_ptr<s3::S3Clients> clients, std::string account_context_id, std::int64_t now_ms) {
  async::spawn_task(executor,
                    abort_pending_uploads(std::move(store), std::move(clients), std::move(account_context_id), now_ms),
                    async::TaskEnd(executor, "the abort of left-over uploads"));
}

}  // namespace qv::transfer
