/*
 * Fetches one object and puts it at its destination. run_download settles the folder and names,
 * gives the fetch to download_ranges, then runs one blocking job that checks the result and places
 * it through hand_over. The bytes take one of three routes: kept in memory and written after the
 * fetch, written into a fresh partial opened along with the folder, or written into a partial left
 * to download_ranges. For the second route, prepare_download_ahead can do the folder work before
 * the run and pass it in through job.ahead.
 */
#include "core/transfer/download/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "base/text/utf8.h"
#include "core/blocking/blocking.h"
#include "core/errors/local_io_error.h"
#include "core/log/log.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/download/download_body_sink.h"
#include "core/transfer/download/partial_file_open.h"
#include "core/transfer/download/placement.h"
#include "core/transfer/download/ranged_download.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/journal/partial_file.h"
#include "core/transfer/local/destination_folder.h"
#include "core/transfer/local/local_path.h"

namespace qv::transfer {
namespace {

constexpr std::string_view kDownloadTarget = "quorvane_core::transfer::download";

// Compares the split components, not the text of the paths. A path that cannot be split equals
// nothing, not even itself.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ca = components_below("", a);
  auto cb = components_below("", b);
  return ca && cb && *ca == *cb;
}

// The name is used relative to an open folder, where a slash or ".." would lead the call to some
// other folder.
bool ordinary_file_name(const std::filesystem::path& name) {
  const std::string& s = name.native();
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

CoreError outside_folder(const std::filesystem::path& path) {
  return CoreError::path_rejected(path_text(path), PathRejectedReason::OutsideGrant,
                                  "That path is outside the chosen folder.");
}

// Copies only: the blocking job may outlive an abandoned run.
struct Placement {
  std::uint64_t size = 0;  // the object's
  bool overwrite_confirmed = false;
  std::optional<ConfirmedDestination> confirmed_destination;
  HeldName partial;
  HeldName destination;
  std::optional<HeldName> conflict;
  bool sync_first = false;                        // a whole object's fetch left its bytes unsynced
  std::shared_ptr<const file::UniqueFd> written;  // that fetch's file, still open
};

// Tries to keep the finished partial under the conflict name. The refusal goes along as the reason
// the destination itself was not used, and a null conflict says that no such name was given.
std::expected<bool, CoreError> keep_or_refuse(const Placement& p, CoreError refusal) {
  return keep_conflict_copy_now(p.partial, std::move(refusal), p.destination, p.conflict ? &*p.conflict : nullptr);
}

// Blocking: re-checks the finished partial file, gives it its mode and puts it in place.
std::expected<bool, CoreError> hand_over(const Placement& p) {
  struct stat st {};
  // Looked up from the held folder and without following a link, so a symbolic link left at the
  // partial's name is seen as a link and fails the regular-file test below.
  if (::fstatat(p.partial.dir->fd.get(), p.partial.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(io_error_message(IoError::from_errno(errno), p.partial.path));
  }
  if (!S_ISREG(st.st_mode)) {
    QV_WARN(kDownloadTarget, "the partial download file is no longer a regular file; not handing it over",
            log::field("temp", path_text(p.partial.path)));
    return std::unexpected(CoreError::path_rejected(
        path_text(p.partial.path), PathRejectedReason::OutsideGrant,
        "The partial download file was replaced just before it was moved into place, so nothing was moved."));
  }
  // The file on disk, whatever the fetch counted into it.
  if (static_cast<std::uint64_t>(st.st_size) != p.size) {
    QV_WARN(kDownloadTarget, "the downloaded file is the wrong length", log::field("temp", path_text(p.partial.path)),
            log::field("written", static_cast<std::uint64_t>(st.st_size)), log::field("expected", p.size));
    ::unlinkat(p.partial.dir->fd.get(), p.partial.name.c_str(), 0);
    // The partial is already gone here, so a file of 990 bytes for an object of 1000 is not there
    // for a later run to pick up.
    return std::unexpected(CoreError::conflict(path_text(p.destination.path),
                                               "The download did not match the object's size. It was not kept."));
  }
  {
    // The file as written, if the fetch kept it open; else opened again by its name.
    file::UniqueFd reopened;
    // Only borrowed: the descriptor belongs to p.written or to reopened, which is declared outside
    // the branches so that it stays open through the sync and the mode change.
    int fd = -1;
    if (p.written && *p.written) {
      // The device and inode found by name above go into the check, to tie the open file to the
      // name that is about to be moved.
      if (auto same = check_written_partial_now(p.partial, p.written->get(), st.st_dev, st.st_ino); !same) {
        return std::unexpected(std::move(same.error()));
      }
      fd = p.written->get();
    } else {
      auto file = check_partial_file_now(p.partial, st.st_dev, st.st_ino);
      if (!file) return std::unexpected(std::move(file.error()));
      reopened = std::move(*file);
      fd = reopened.get();
    }
    // On disk before its name is: a crash never leaves an empty file at the destination.
    if (p.sync_first && ::fdatasync(fd) != 0) {
      // Taken before the unlink, which can overwrite errno with its own result.
      const IoError failed = IoError::from_errno(errno);
      ::unlinkat(p.partial.dir->fd.get(), p.partial.name.c_str(), 0);
      return std::unexpected(io_error_message(failed, p.partial.path));
    }
    // Set through the descriptor while the file still has its partial name, so it already has its
    // mode when it appears at the destination.
    if (auto moded = apply_folder_default_mode_now(fd, p.partial); !moded) {
      return std::unexpected(std::move(moded.error()));
    }
  }
  // Without a confirmed overwrite, a failed placement falls back to the conflict name. False means
  // the file went to the destination itself; on the fallback the caller gets whatever
  // keep_or_refuse returns.
  if (!p.overwrite_confirmed) {
    auto placed = place_download_now(p.partial, p.destination);
    if (placed) return false;
    return keep_or_refuse(p, std::move(placed.error()));
  }
  // Asked again right before the replacement, because the user's confirmation was for the file as
  // it was then and the download may have taken long. An error ends the hand-over, while a plain
  // no goes on to the conflict name.
  auto allowed = overwrite_allowed_now(p.destination, p.confirmed_destination);
  if (!allowed) return std::unexpected(std::move(allowed.error()));
  if (*allowed) {
    if (auto replaced = replace_destination_now(p.partial, p.destination); !replaced) {
      return std::unexpected(std::move(replaced.error()));
    }
    return false;
  }
  QV_WARN(kDownloadTarget, "the file at the destination changed after the overwrite was confirmed; not replacing it",
          log::field("destination", path_text(p.destination.path)));
  return keep_or_refuse(p,
                        CoreError::conflict(path_text(p.destination.path),
                                            "The file at the destination changed after you confirmed replacing it, so "
                                            "it was left alone. Check it and try again."));
}

}  // namespace

// What one blocking job found out for a download. With dir in error, opened is empty; with dir
// good, opened can still be empty, and the partial then has to be opened again later.
struct DownloadAhead {
  std::expected<SharedDir, CoreError> dir;
  std::optional<OpenedPartial> opened;
};

namespace {

// Blocking: the folder of a whole-object download and, when it can be made, its fresh partial.
DownloadAhead find_folder_and_partial(const std::filesystem::path& folder, const std::filesystem::path& destination,
                                      const std::optional<FolderIdentity>& identity,
                                      const std::filesystem::path& partial) {
  auto dir = open_destination_parent(folder, destination, identity);
  if (!dir) return DownloadAhead{std::unexpected(std::move(dir.error())), std::nullopt};
  // Shared, because the result and the partial both refer to this open folder, and later jobs keep
  // it open through their own copies.
  auto held = std::make_shared<const HeldDir>(std::move(*dir));
  DownloadAhead found{held, std::nullopt};
  // A failure here is met again, and reported, by the attempt's own open.
  if (auto opened = open_fresh_partial_now(PartialFile{held, partial.filename().native(), partial}); opened)
    found.opened = std::move(*opened);
  return found;
}

// A download with a conflict copy is left out even if its object is fetched whole, since it has a
// second folder to settle and takes the longer path in run_download.
bool takes_one_request(const DownloadJob& job) { return !job.conflict_copy && whole_object_download(job); }

// Blocking: the folder of a download kept in memory and its fresh partial, the bytes written
// into it, and its hand-over; the partial goes again if the bytes could not be written.
std::expected<bool, CoreError> write_held_and_hand_over(Placement placement, const std::filesystem::path& folder,
                                                        const std::optional<FolderIdentity>& identity,
                                                        const std::string& body) {
  DownloadAhead found = find_folder_and_partial(folder, placement.destination.path, identity, placement.partial.path);
  if (!found.dir) return std::unexpected(std::move(found.dir.error()));
  // The placement arrives with empty folders when the body was held in memory. Both must be filled
  // in before anything below uses a folder descriptor.
  placement.destination.dir = *found.dir;
  placement.partial.dir = *found.dir;
  if (!found.opened) {
    // Its own open again, for the refusal's text.
    auto opened = open_fresh_partial_now(placement.partial);
    if (!opened) return std::unexpected(std::move(opened.error()));
    found.opened = std::move(*opened);
  }
  // A view of the caller's string, not a copy, so the body must stay alive until the write is
  // over.
  const auto bytes = std::as_bytes(std::span(body.data(), body.size()));
  if (const int err = write_all_at(found.opened->fd.get(), {}, bytes, 0); err != 0) {
    ::unlinkat(placement.partial.dir->fd.get(), placement.partial.name.c_str(), 0);
    return std::unexpected(io_error_message(IoError::from_errno(err), placement.partial.path));
  }
  // Handing the open file on lets hand_over check and sync this descriptor instead of opening the
  // partial again by name.
  placement.written = std::make_shared<file::UniqueFd>(std::move(found.opened->fd));
  return hand_over(placement);
}

}  // namespace

// Blocks on the file system, so it belongs on a thread that may wait. Null means nothing was
// prepared, and run_download then makes the same checks itself and reports what is wrong. A folder
// that could not be opened is not null: its error travels in the result.
std::shared_ptr<DownloadAhead> prepare_download_ahead(const DownloadJob& job, const JournalHeader& plan) {
  if (!takes_one_request(job)) return nullptr;
  const auto below = components_below(job.folder, job.destination);
  if (!below || below->empty() || !ordinary_file_name(below->back())) return nullptr;
  auto partial = partial_file_path(job.destination, plan);
  if (!partial) return nullptr;
  return std::make_shared<DownloadAhead>(
      find_folder_and_partial(job.folder, job.destination, job.folder_identity, *partial));
}

boost::asio::awaitable<std::expected<FinishedDownload, CoreError>> run_download(
    DownloadJob job, TransferJournal& journal, TransferControl& control, ProgressState& progress, async::Clock& clock) {
  if (auto ok = co_await transfer_checkpoint(control); !ok) {
    // A partial file made ahead for a run that ends before its request goes with it.
    if (job.ahead && job.ahead->opened && job.ahead->dir) {
      if (auto partial = partial_file_path(job.destination, journal.header)) {
        // The job holds its own share of the folder and its own copy of the name, so it does not
        // depend on this coroutine's frame while it runs.
        auto remove = [dir = *job.ahead->dir, name = partial->filename().native()] {
          ::unlinkat(dir->fd.get(), name.c_str(), 0);
        };
        co_await run_blocking_task(std::move(remove));
      }
    }
    co_return std::unexpected(std::move(ok.error()));
  }

  // Checked before this run opens anything: the destination must lie below the chosen folder, must
  // not be that folder itself, and must end in an ordinary name.
  const auto below = components_below(job.folder, job.destination);
  if (!below || below->empty() || !ordinary_file_name(below->back()))
    co_return std::unexpected(outside_folder(job.destination));
  auto partial_path = partial_file_path(job.destination, journal.header);
  if (!partial_path) co_return std::unexpected(std::move(partial_path.error()));
  // A small object's fresh partial file is made in the job that finds its folder: ahead of the
  // GET, or, for one kept in memory, after it in the job that puts it in place.
  const bool held = !job.ahead && download_held_in_memory(job);
  std::optional<OpenedPartial> opened_ahead;
  std::expected<SharedDir, CoreError> dest_dir;
  if (held) {
    // An empty folder stands in until write_held_and_hand_over opens the real one. No step on this
    // route may use its descriptor before then.
    dest_dir = SharedDir();
  } else if (takes_one_request(job) && job.ahead) {
    dest_dir = std::move(job.ahead->dir);
    opened_ahead = std::move(job.ahead->opened);
  } else if (takes_one_request(job)) {
    auto work = [folder = job.folder, destination = job.destination, identity = job.folder_identity,
                 partial = *partial_path] { return find_folder_and_partial(folder, destination, identity, partial); };
    auto ran = co_await run_blocking_task(std::move(work));
    // This is the pool failing to run the job. A folder that could not be opened comes back inside
    // the result and is reported below with its own error.
    if (!ran) co_return std::unexpected(CoreError::internal("Could not inspect the destination folder."));
    dest_dir = std::move(ran->dir);
    opened_ahead = std::move(ran->opened);
  } else {
    // Only the folder is settled here. opened_ahead stays empty, which leaves the partial to
    // download_ranges.
    dest_dir = co_await path_inside_folder(job.folder, job.destination, job.folder_identity);
  }
  if (!dest_dir) co_return std::unexpected(std::move(dest_dir.error()));

  Placement placement;
  placement.size = job.size;
  placement.overwrite_confirmed = job.overwrite_confirmed;
  placement.confirmed_destination = job.confirmed_destination;
  placement.destination = HeldName{*dest_dir, job.destination.filename().native(), job.destination};
  if (job.conflict_copy) {
    const std::filesystem::path& conflict = *job.conflict_copy;
    // The conflict copy is the way out when the destination is taken, so the same name would run
    // into the same file.
    if (same_components(conflict, job.destination)) {
      co_return std::unexpected(
          CoreError::internal("A download's conflict copy cannot have the same name as the download."));
    }
    const std::filesystem::path name = conflict.filename();
    // A conflict copy named like a partial could later be mistaken for an unfinished download.
    if (!ordinary_file_name(name) || !is_valid_utf8(name.native()) || is_partial_download_name(name.native())) {
      QV_WARN(kDownloadTarget, "refused a conflict copy name inside the reserved partial-file namespace",
              log::field("conflict", path_text(conflict)));
      co_return std::unexpected(
          CoreError::path_rejected(path_text(conflict), PathRejectedReason::ReservedName,
                                   "That name is reserved for files Quorvane is still downloading."));
    }
    const auto conflict_below = components_below(job.folder, conflict);
    if (!conflict_below || conflict_below->empty()) co_return std::unexpected(outside_folder(conflict));
    // Opened separately, since the conflict copy may lie in another subfolder than the download.
    auto conflict_dir = co_await path_inside_folder(job.folder, conflict, job.folder_identity);
    if (!conflict_dir) co_return std::unexpected(std::move(conflict_dir.error()));
    placement.conflict = HeldName{*conflict_dir, name.native(), conflict};
  }

  placement.partial = HeldName{*dest_dir, partial_path->filename().native(), *partial_path};
  // Only a whole-object fetch leaves its bytes unsynced, so only then does hand_over have to sync
  // before the move.
  placement.sync_first = whole_object_download(job);

  auto outcome = co_await download_ranges(job, journal, control, progress, clock, placement.partial,
                                          std::move(opened_ahead), held);
  if (!outcome) {
    // Throttling and network errors may pass, so the partial stays for another attempt to build
    // on. After any other kind of error, a cancel included, it is removed.
    const CoreErrorKind kind = outcome.error().kind();
    // A body kept in memory made no file.
    if (!held && kind != CoreErrorKind::Throttled && kind != CoreErrorKind::Network) {
      auto remove = [partial = placement.partial] { ::unlinkat(partial.dir->fd.get(), partial.name.c_str(), 0); };
      co_await run_blocking_task(std::move(remove));
    }
    co_return std::unexpected(std::move(outcome.error()));
  }

  // Stays empty for a body held in memory; write_held_and_hand_over fills it in once it has
  // written the file.
  placement.written = std::move(outcome->written_file);
  if (held && !outcome->held_body)
    co_return std::unexpected(CoreError::internal("The downloaded bytes were not kept."));
  // The journal goes in the same job once the file is in place: the run would only take
  // another trip to the pool for it.
  auto work = [placement, body = std::move(outcome->held_body), sum = std::move(outcome->held_sum), folder = job.folder,
               identity = job.folder_identity, remove_journal = take_journal_removal(journal)] {
    // Compared while the bytes are still only in memory, so a mismatch ends the job before a file
    // has been made.
    if (body && sum) {
      if (auto same = check_held_sum(placement.partial, *body, *sum); !same)
        return std::expected<bool, CoreError>(std::unexpected(std::move(same.error())));
    }
    auto placed = body ? write_held_and_hand_over(placement, folder, identity, *body) : hand_over(placement);
    // Only after a successful placement. On a failure the journal stays, and with it the record of
    // the run.
    if (placed) remove_journal();
    return placed;
  };
  // Two results are nested here: the outer one tells whether the pool ran the job, the inner one
  // whether the file was put in place.
  auto placed = co_await run_blocking_task(std::move(work));
  if (!placed)
    co_return std::unexpected(
        io_error_message(IoError{background_task_failed(), "background task failed"}, job.destination));
  if (!*placed) co_return std::unexpected(std::move(placed->error()));
  co_return FinishedDownload{**placed, outcome->ranges_fetched, outcome->ranges_reused, outcome->verified_kind};
}

}  // namespace qv::transfer
