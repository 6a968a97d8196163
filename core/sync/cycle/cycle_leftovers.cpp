/*
 * Removes files and journals that earlier runs of a sync job left behind. Partial downloads are
 * matched to journals by the first 32 hex digits of the journal name, and both the journal
 * directory and the transfer queue can claim one. Deletions in the synced folder go through
 * remove_below_root, which checks the folder's identity and then steps down one open descriptor at
 * a time. Retiring a journal follows a fixed order: list, filter, take the name's lock, read
 * again, remove the partial file, then retire.
 */
#include "core/sync/cycle/cycle_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "core/blocking/blocking.h"
#include "core/log/log.h"
#include "core/store/store_writer.h"
#include "core/sync/cycle/cycle_state.h"
#include "core/sync/scan/leftover_names.h"
#include "core/sync/scan/sync_names.h"
#include "core/transfer/journal/journal_name_locks.h"
#include "core/transfer/journal/journal_retire.h"
#include "core/transfer/journal/journal_scan.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/journal/partial_file.h"
#include "core/transfer/local/destination_folder.h"
#include "core/transfer/queue/live_transfers.h"
#include "core/transfer/queue/transfer_context.h"

namespace qv::sync {
namespace {

// O_NOFOLLOW makes the open fail when the last path component is a link, and O_DIRECTORY when it
// is not a folder.
constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A journal name is at least 64 hex digits plus the 6 characters of the ending, so 70 characters.
constexpr std::size_t kJournalDigits = 64;
constexpr std::string_view kJournalEnd = ".jsonl";

// Gone means the file is not there now, whether this code removed it or it was already missing.
// Kept covers refusals and errors alike.
enum class Removal { Gone, Kept };

// Empty text passes, so callers must check the length themselves. Upper-case digits do not pass.
bool lower_hex(std::string_view text) {
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The regular file `name` in the open folder `dir`; anything else there stays.
Removal remove_regular_at(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? Removal::Gone : Removal::Kept;
  if (!S_ISREG(st.st_mode)) return Removal::Kept;
  // The file may vanish between the stat and the unlink, and that still counts as Gone.
  if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) return Removal::Kept;
  return Removal::Gone;
}

// The file at `relative` below the root, reached through real folders from the root `root`
// names; a link or another folder on the way keeps it.
Removal remove_below_root(const std::filesystem::path& folder, const transfer::FolderIdentity& root,
                          std::string_view relative) {
  file::UniqueFd dir(::open(folder.c_str(), kDirOpen));
  if (!dir) return Removal::Kept;
  struct stat st {};
  // Device and inode are read from the open descriptor, so the folder that was compared is the
  // very one the steps below start from.
  if (::fstat(dir.get(), &st) != 0 ||
      transfer::FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)} != root) {
    return Removal::Kept;
  }
  // For "a/b/x" this opens "a", then "b" inside it, and leaves "x" for the final removal. Opening
  // each name relative to the held descriptor keeps the walk on the folders already checked, even
  // if a path above them is renamed meanwhile.
  for (std::size_t slash; (slash = relative.find('/')) != std::string_view::npos;) {
    const std::string name(relative.substr(0, slash));
    relative.remove_prefix(slash + 1);
    file::UniqueFd below(::openat(dir.get(), name.c_str(), kDirOpen));
    // When a folder on the way is missing, the file below it is missing too, so ENOENT is Gone
    // here as well.
    if (!below) return errno == ENOENT ? Removal::Gone : Removal::Kept;
    dir = std::move(below);
  }
  return remove_regular_at(dir.get(), std::string(relative).c_str());
}

// The first 32 digits of every journal name in `dir`: the names of the partial files they keep.
std::set<std::string, std::less<>> journal_partial_digits(const std::filesystem::path& dir) {
  std::set<std::string, std::less<>> digits;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return digits;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    // The length test comes first so that both substr calls stay in range. Text after the ending
    // is allowed: 64 digits followed by ".jsonl.x" still claims its partial file.
    if (name.size() < kJournalDigits + kJournalEnd.size() ||
        !lower_hex(std::string_view(name).substr(0, kJournalDigits)) ||
        std::string_view(name).substr(kJournalDigits, kJournalEnd.size()) != kJournalEnd) {
      continue;
    }
    // Half of the 64 digits, 32, is the part that a partial file's name is compared by.
    digits.insert(name.substr(0, kJournalDigits / 2));
  }
  return digits;
}

}  // namespace

std::size_t remove_job_dir_leftovers(const std::filesystem::path& job_dir) {
  const std::size_t removed = remove_leftovers_in(job_dir, is_job_file_leftover);
  if (removed > 0) {
    QV_INFO(kCycleLogTarget, "removed what a cut-short write left in a sync job's directory",
            log::field("files", removed));
  }
  return removed;
}

std::size_t remove_orphan_partials(const std::filesystem::path& folder, const transfer::FolderIdentity& root,
                                   const std::vector<std::string>& partials, const std::filesystem::path& journal_dir,
                                   transfer::TransferQueue& queue) {
  // With nothing to judge, neither the journal directory nor the queue is read.
  if (partials.empty()) return 0;
  auto named = journal_partial_digits(journal_dir);
  // A queued or paused download has no lock and maybe no journal yet, and a small running one
  // writes none: its partial is still its own.
  for (const std::string& name : transfer::unfinished_journal_names(queue, folder)) {
    named.insert(name.substr(0, kJournalDigits / 2));
  }
  std::size_t removed = 0;
  for (const std::string& relative : partials) {
    const std::size_t slash = relative.rfind('/');
    // For "a/b/x" the last slash is at 3 and the name is "x". Without a slash the whole path is
    // the name.
    const std::string_view name = std::string_view(relative).substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string_view digits = partial_journal_digits(name);
    // A name that yields no digits is not treated as a partial file and stays, as does one whose
    // digits a journal or an unfinished transfer claims.
    if (digits.empty() || named.contains(digits)) continue;
    if (remove_below_root(folder, root, relative) == Removal::Gone) ++removed;
  }
  if (removed > 0) {
    QV_INFO(kCycleLogTarget, "removed partial downloads that no transfer will resume", log::field("files", removed));
  }
  return removed;
}

// The job, the root and the keep function are taken by value because they are used across several
// suspensions.
boost::asio::awaitable<void> retire_orphan_sync_journals(std::shared_ptr<transfer::TransferContext> transfers,
                                                         StoredJob job, transfer::FolderIdentity root,
                                                         std::function<bool(std::string_view)> keep) {
  if (!transfers || !transfers->journals || !transfers->clients) co_return;
  transfer::JournalStore& store = *transfers->journals;
  const std::string key_prefix = sync_key_prefix(job.prefix);
  auto list_op = transfer::list_journals(store);
  const std::vector<transfer::ListedJournal> journals = co_await std::move(list_op);
  // Taken after the listing: a transfer queued since is in it too.
  const auto wanted = transfers->queue ? transfer::unfinished_journal_names(*transfers->queue, job.folder)
                                       : std::set<std::string, std::less<>>();
  std::size_t retired = 0;
  for (const transfer::ListedJournal& listed : journals) {
    const transfer::JournalHeader& header = listed.header;
    if (header.direction != transfer::TransferDirection::Upload &&
        header.direction != transfer::TransferDirection::Download) {
      continue;
    }
    // Sync of another account, bucket or prefix shares this journal store, so all three must match
    // before the path is looked at.
    if (header.account_context_id != job.account_context_id || header.bucket != job.bucket ||
        !header.key.starts_with(key_prefix)) {
      continue;
    }
    const auto relative = relative_key_path(job.folder, std::filesystem::path(header.local_path));
    // A local path that cannot be expressed relative to the job's folder is left alone, and so is
    // one the caller claims.
    if (!relative || keep(*relative)) continue;
    if (wanted.contains(listed.path.filename().native())) continue;
    // A transfer of this process may be running it, or may have taken it up since the listing.
    std::unique_ptr<transfer::JournalHold> hold = store.locks->try_acquire(listed.path.filename().native());
    // The hold lives to the end of this iteration, so it covers the second read, the removal of
    // the partial file and the retirement.
    if (!hold) continue;
    // The listing was made before the lock was held, so the journal is read again and the steps
    // below use this newer header. If it can no longer be read, it is left alone.
    auto read_op = transfer::read_transfer_journal(listed.path);
    auto current = co_await std::move(read_op);
    if (!current) continue;
    if (current->header.direction == transfer::TransferDirection::Download) {
      // Its partial file goes first, and only through real folders of this job's folder.
      auto partial = transfer::partial_file_path(std::filesystem::path(current->header.local_path), current->header);
      if (!partial) continue;
      auto partial_relative = relative_key_path(job.folder, *partial);
      if (!partial_relative) continue;
      auto remove = [folder = job.folder, root, rel = std::move(*partial_relative)] {
        return remove_below_root(folder, root, rel);
      };
      auto removal = co_await run_blocking_task(std::move(remove));
      // The journal stays unless its partial file is Gone. A refusal or a pool that could not run
      // the task leaves both for a later attempt.
      if (!removal || *removal != Removal::Gone) continue;
    }
    auto retire_op = transfer::retire_journal(store, *transfers->clients, listed.path, current->header);
    if (co_await std::move(retire_op)) ++retired;
  }
  if (retired > 0) {
    QV_INFO(kCycleLogTarget, "retired the journals of sync transfers that no cycle will resume",
            log::field("journals", retired));
  }
}

}  // namespace qv::sync
