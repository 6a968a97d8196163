/*
 * Moves a finished download from its partial name to its destination, both resolved against held
 * folder descriptors. Where nothing may be replaced, place_download_now tries an atomic no-replace
 * rename, then a hard link, then a look followed by a plain rename, going on only when the step
 * before is refused as unsupported. For a confirmed replacement, overwrite_allowed_now compares
 * the destination with what was confirmed, while replace_destination_now renames over it without
 * looking, so the comparison has to come first. When the destination is refused,
 * keep_conflict_copy_now places the download under another name or deletes it.
 */
#include "core/transfer/download/placement.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/text/utf8.h"
#include "core/errors/local_io_error.h"
#include "core/log/log.h"
#include "core/transfer/grants/grants.h"

namespace qv::transfer {
namespace {

constexpr std::string_view kPlacementTarget = "quorvane_core::transfer::download";

std::string placement_errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

// False means either that nothing is there or that the look failed; the caller must read err,
// where ENOENT alone means the name is free. On true, err is left untouched.
bool exists_no_follow(const HeldName& entry, int& err) {
  struct stat st {};
  if (::fstatat(entry.dir->fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return true;
  err = errno;
  return false;
}

// Modification time in milliseconds; none when it cannot be stated that way.
std::optional<std::int64_t> modified_ms(const struct stat& st) {
  const auto sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  const auto nsec = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  // Times before 1970 count as having no usable value.
  if (nsec < 0 || nsec >= 1'000'000'000 || sec < 0) return std::nullopt;
  // Tested before multiplying, because signed overflow in the sum below would be undefined
  // behaviour.
  if (sec > (std::numeric_limits<std::int64_t>::max() - nsec / 1'000'000) / 1000) return std::nullopt;
  // The part below a millisecond is cut off: 5 s and 7,900,000 ns give 5007.
  return sec * 1000 + nsec / 1'000'000;
}

// The look has to come first, as renameat silently replaces an existing file.
std::expected<void, CoreError> checked_rename(const HeldName& source, const HeldName& destination) {
  int err = 0;
  if (exists_no_follow(destination, err)) return std::unexpected(destination_appeared_error(destination.path));
  if (err != ENOENT) return std::unexpected(io_error_message(IoError::from_errno(err), destination.path));
  if (::renameat(source.dir->fd.get(), source.name.c_str(), destination.dir->fd.get(), destination.name.c_str()) != 0) {
    // Saved before logging, since calls made there may change errno.
    const int e = errno;
    QV_WARN(kPlacementTarget, "could not move the finished download into place",
            log::field("destination", path_text(destination.path)), log::field("err", placement_errno_text(e)));
    return std::unexpected(io_error_message(IoError::from_errno(e), destination.path));
  }
  return {};
}

// A hard link never replaces an entry; the old name goes once the new one stands.
std::expected<void, CoreError> link_into_place(const HeldName& source, const HeldName& destination) {
  if (::linkat(source.dir->fd.get(), source.name.c_str(), destination.dir->fd.get(), destination.name.c_str(), 0) ==
      0) {
    ::unlinkat(source.dir->fd.get(), source.name.c_str(), 0);
    return {};
  }
  const int err = errno;
  if (err == EEXIST) return std::unexpected(destination_appeared_error(destination.path));
  // Linux reports EPERM when a file system does not support hard links. After EXDEV the rename
  // fails too, and its error is the one the caller gets.
  if (err == EPERM || err == EXDEV || err == ENOTSUP || err == EOPNOTSUPP) {
    QV_INFO(kPlacementTarget, "this filesystem has no hard links; falling back to a checked rename",
            log::field("err", placement_errno_text(err)));
    return checked_rename(source, destination);
  }
  QV_WARN(kPlacementTarget, "could not put the finished download in place",
          log::field("destination", path_text(destination.path)), log::field("err", placement_errno_text(err)));
  return std::unexpected(io_error_message(IoError::from_errno(err), destination.path));
}

}  // namespace

std::optional<std::string> mode_probe_name(std::string_view partial_name) {
  constexpr std::string_view kPart = ".part";
  // The bare name ".part" passes and gives ".mode.part".
  if (!is_valid_utf8(partial_name) || !partial_name.ends_with(kPart)) return std::nullopt;
  std::string probe(partial_name.substr(0, partial_name.size() - kPart.size()));
  probe += ".mode.part";
  return probe;
}

// The kernel works out the mode when it creates the probe, which also takes in a default ACL on
// the folder. Reading the creation mask directly would mean changing it for the whole process with
// umask. Failing to make the probe is not an error, but failing to set the mode found is.
std::expected<void, CoreError> apply_folder_default_mode_now(int file_fd, const HeldName& partial) {
  const auto probe = mode_probe_name(partial.name);
  if (!probe) return {};
  const int dir = partial.dir->fd.get();
  std::optional<mode_t> mode;
  constexpr int kProbeFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  // Asks for 0666 so that only the folder and the mask take bits away; with a mask of 022 the
  // probe gets 0644.
  int fd = ::openat(dir, probe->c_str(), kProbeFlags, 0666);
  if (fd < 0 && errno == EEXIST) {
    // A probe left by an earlier run is ours; the exclusive creation needs the name free.
    ::unlinkat(dir, probe->c_str(), 0);
    fd = ::openat(dir, probe->c_str(), kProbeFlags, 0666);
  }
  if (fd < 0) {
    QV_DEBUG(kPlacementTarget, "could not probe the directory's default file mode; keeping the partial file's 0600",
             log::field("err", placement_errno_text(errno)));
  } else {
    struct stat st {};
    // Keeps the permission bits only: 0100644, a regular file, becomes 0644.
    if (::fstat(fd, &st) == 0) mode = st.st_mode & 0777;
    ::close(fd);
  }
  ::unlinkat(dir, probe->c_str(), 0);
  // Set through the descriptor, so it reaches the open file whatever its name leads to now.
  // Without a probed mode nothing is changed.
  if (mode && ::fchmod(file_fd, *mode) != 0) {
    return std::unexpected(io_error_message(IoError::from_errno(errno), partial.path));
  }
  return {};
}

CoreError destination_appeared_error(const std::filesystem::path& destination) {
  return CoreError::conflict(path_text(destination),
                             "A file appeared at the destination while downloading. Nothing was replaced.");
}

std::expected<void, CoreError> place_download_now(const HeldName& source, const HeldName& destination) {
  // The check and the move are one step in the kernel, so an entry created at the last moment
  // gives EEXIST and is not overwritten.
  if (::renameat2(source.dir->fd.get(), source.name.c_str(), destination.dir->fd.get(), destination.name.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return {};
  }
  const int err = errno;
  if (err == EEXIST) return std::unexpected(destination_appeared_error(destination.path));
  // Only a file system that refuses the flag gets the weaker moves.
  if (err == EINVAL || err == ENOSYS) return link_into_place(source, destination);
  QV_WARN(kPlacementTarget, "could not put the finished download in place",
          log::field("destination", path_text(destination.path)), log::field("err", placement_errno_text(err)));
  return std::unexpected(io_error_message(IoError::from_errno(err), destination.path));
}

std::expected<bool, CoreError> overwrite_allowed_now(const HeldName& destination,
                                                     const std::optional<ConfirmedDestination>& confirmed) {
  // Without a recorded confirmation there is nothing to compare, and replacing is allowed.
  if (!confirmed) return true;
  struct stat st {};
  if (::fstatat(destination.dir->fd.get(), destination.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only a destination that is gone may be replaced without comparing it.
    if (errno == ENOENT) return true;
    return std::unexpected(io_error_message(IoError::from_errno(errno), destination.path));
  }
  // A confirmation that holds no size cannot be matched, so it refuses the overwrite.
  if (!confirmed->size || *confirmed->size != static_cast<std::uint64_t>(st.st_size)) return false;
  // Times must be equal, not merely no newer, so a file put back with an older time is refused
  // too. Differences below a millisecond do not count.
  return confirmed->modified_ms == modified_ms(st);
}

// The rename is atomic: the destination name leads to the old file or the new one, with no moment
// in between when it is missing. A directory there makes the call fail and stays.
std::expected<void, CoreError> replace_destination_now(const HeldName& source, const HeldName& destination) {
  if (::renameat(source.dir->fd.get(), source.name.c_str(), destination.dir->fd.get(), destination.name.c_str()) == 0) {
    return {};
  }
  const int err = errno;
  QV_WARN(kPlacementTarget, "could not move the finished download into place",
          log::field("destination", path_text(destination.path)), log::field("err", placement_errno_text(err)));
  return std::unexpected(io_error_message(IoError::from_errno(err), destination.path));
}

// The value is never false: the result is true for a kept copy, or the refusal as an error. The
// refusal is taken by value because it is moved out at the end.
std::expected<bool, CoreError> keep_conflict_copy_now(const HeldName& partial, CoreError refusal,
                                                      const HeldName& destination, const HeldName* conflict) {
  if (conflict != nullptr) {
    // The conflict name gets the same no-replace move, so a file already there is kept. The
    // download is then deleted below, and the placement error appears only in the log.
    auto placed = place_download_now(partial, *conflict);
    if (placed) {
      QV_INFO(kPlacementTarget, "the destination was not what was recorded; kept the downloaded version beside it",
              log::field("destination", path_text(destination.path)),
              log::field("conflict", path_text(conflict->path)));
      return true;
    }
    QV_WARN(kPlacementTarget, "could not keep the downloaded version as a conflict copy",
            log::field("conflict", path_text(conflict->path)), log::field("err", core_error_display(placed.error())));
  }
  ::unlinkat(partial.dir->fd.get(), partial.name.c_str(), 0);
  return std::unexpected(std::move(refusal));
}

}  // namespace qv::transfer
