/*
 * Loads the saved sync jobs into a SyncJobStore and writes later edits back to the same file.
 * Loading sorts the outcome: a missing file gives an empty list, an oversized or malformed one is
 * renamed aside, and one that cannot be read, moved or understood because it is newer sets a
 * block. The store keeps that block and refuses edits while it is set, so the file on disk is not
 * replaced. Snapshots and writes share one mutex, and the list in memory changes only after the
 * file has been written.
 */
#include "core/sync/jobs/job_store.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/text/utf8.h"
#include "core/clock/clock.h"
#include "core/log/log.h"
#include "core/store/file_io.h"
#include "core/sync/jobs/jobs_file.h"
#include "core/transfer/grants/grants.h"

namespace qv::sync {
namespace {

constexpr std::string_view kStoreTarget = "quorvane_core::sync::store";
// The plain name, then the endings "-1" to "-15".
constexpr int kSetAsideCandidates = 16;

class SystemJobsFileOps final : public JobsFileOps {
 public:
  std::expected<std::uint64_t, IoError> file_size(const std::filesystem::path& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(IoError::from_errno(errno));
    return static_cast<std::uint64_t>(st.st_size);
  }
  std::expected<std::string, IoError> read(const std::filesystem::path& path, std::size_t limit) override {
    return read_store_file(path, limit);
  }
  // lstat does not follow links, so a link that leads nowhere still counts as a taken name.
  bool exists(const std::filesystem::path& path) override {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  std::expected<void, IoError> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // POSIX rename silently replaces an existing file, so the caller has to pick a free name
    // first.
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::from_errno(errno));
    return {};
  }
  std::expected<void, IoError> write_atomically(const std::filesystem::path& target, const std::filesystem::path& temp,
                                                std::string_view bytes) override {
    return write_file_atomically(target, temp, bytes);
  }
};

CoreError save_failed() { return CoreError::internal("Could not save the sync jobs."); }

// Expects a block other than None; whatever is not Newer gets the unreadable text.
CoreError blocked_error(StoreBlock block) {
  if (block == StoreBlock::Newer) {
    return CoreError::internal(
        "The saved sync jobs were written by a newer version of Quorvane, so they were not changed. Update Quorvane "
        "to edit them.");
  }
  return CoreError::internal(
      "The saved sync jobs could not be read, so they were not changed. Restart Quorvane, or move sync-jobs.json out "
      "of Quorvane's data folder to start without them.");
}

// The jobs and extra keys are filled only when the file was parsed. An empty list with no block
// means the file was missing or has been set aside, and edits may then write a new one.
struct Loaded {
  std::vector<StoredJob> jobs;
  KeptKeys extra;
  StoreBlock block = StoreBlock::None;
};

// A file that could not be moved out of the way stays, and nothing may replace it.
Loaded set_aside_or_block(JobsFileOps& ops, const std::filesystem::path& path, std::int64_t now_ms) {
  Loaded loaded;
  if (!set_aside_jobs_file(ops, path, now_ms)) loaded.block = StoreBlock::Unreadable;
  return loaded;
}

Loaded load_file(JobsFileOps& ops, const std::filesystem::path& path, std::int64_t now_ms) {
  const std::string shown = transfer::path_text(path);
  auto size = ops.file_size(path);
  if (!size) {
    if (size.error().code == std::errc::no_such_file_or_directory) return {};
    QV_WARN(kStoreTarget, "cannot stat the sync jobs file", log::display("err", size.error().text),
            log::field("path", shown));
    // The file may be intact and only out of reach for now, so it stays in place and edits are
    // blocked instead of it being set aside.
    return Loaded{{}, {}, StoreBlock::Unreadable};
  }
  auto oversized = [&](std::uint64_t len) {
    QV_WARN(kStoreTarget, "the sync jobs file is implausibly large", log::field("path", shown), log::field("len", len));
    return set_aside_or_block(ops, path, now_ms);
  };
  // The size is tested before the read, and a file of exactly the limit is still read.
  if (*size > kMaxJobsFileBytes) return oversized(*size);
  auto bytes = ops.read(path, kMaxJobsFileBytes);
  // Grown past the bound since its size was read.
  if (!bytes && is_too_large(bytes.error())) return oversized(*size);
  if (!bytes) {
    QV_WARN(kStoreTarget, "cannot read the sync jobs file", log::display("err", bytes.error().text),
            log::field("path", shown));
    return Loaded{{}, {}, StoreBlock::Unreadable};
  }
  // This must come before parsing: a newer layout that fails to parse would otherwise be renamed
  // aside as malformed.
  if (auto version = newer_jobs_file_version(*bytes)) {
    QV_WARN(kStoreTarget, "the sync jobs file was written by a newer version; not loading or changing it",
            log::field("path", shown), log::field("version", *version));
    return Loaded{{}, {}, StoreBlock::Newer};
  }
  auto file = parse_jobs_file(*bytes);
  if (!file) {
    QV_WARN(kStoreTarget, "the sync jobs file is malformed", log::display("err", file.error().describe()),
            log::field("path", shown));
    return set_aside_or_block(ops, path, now_ms);
  }
  // The extra keys travel with the jobs because each save hands them back to encode_jobs_file.
  return Loaded{std::move(file->jobs), std::move(file->extra), StoreBlock::None};
}

}  // namespace

std::shared_ptr<JobsFileOps> system_jobs_file_ops() { return std::make_shared<SystemJobsFileOps>(); }

SyncJobStore::SyncJobStore(std::optional<std::filesystem::path> path, std::vector<StoredJob> jobs, KeptKeys extra,
                           StoreBlock block, std::shared_ptr<JobsFileOps> ops)
    : path_(std::move(path)), jobs_(std::move(jobs)), extra_(std::move(extra)), block_(block), ops_(std::move(ops)) {}

std::vector<StoredJob> SyncJobStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

// The lock is held from the edit to the end of the file write, so two edits cannot start from the
// same list and lose one another's change.
std::expected<void, CoreError> SyncJobStore::write(const Edit& edit) {
  std::lock_guard lock(mutex_);
  if (block_ != StoreBlock::None) return std::unexpected(blocked_error(block_));
  auto edited = edit(jobs_);
  if (!edited) return std::unexpected(std::move(edited.error()));
  // Only growth beyond the limit is refused. A loaded list that is two over can still be edited in
  // place or cut to one over.
  if (edited->size() > kMaxSyncJobs && edited->size() > jobs_.size()) {
    return std::unexpected(CoreError::invalid_input(
        "jobs", "You can have at most " + std::to_string(kMaxSyncJobs) + " sync jobs. Remove one first."));
  }
  // Without a path the list lives in memory only, and the edit is complete here.
  if (!path_) {
    jobs_ = std::move(*edited);
    return {};
  }
  auto text = encode_jobs_file(*edited, extra_);
  if (!text) {
    QV_ERROR(kStoreTarget, "a sync job could not be encoded", log::display("err", text.error()));
    return std::unexpected(save_failed());
  }
  // The temporary file sits beside the target, hence on the same file system, which a rename over
  // the target requires.
  const std::filesystem::path temp = path_->parent_path() / "sync-jobs.json.new";
  if (auto written = ops_->write_atomically(*path_, temp, *text); !written) {
    QV_ERROR(kStoreTarget, "could not write the sync jobs", log::display("err", written.error().text),
             log::field("path", transfer::path_text(*path_)));
    return std::unexpected(save_failed());
  }
  // Failed saves return earlier, so snapshot never shows an edit whose caller was told it failed.
  jobs_ = std::move(*edited);
  return {};
}

// Renames the file to a free name in its own directory. At 1000 ms it tries
// "sync-jobs.json.corrupt-1000", then the same with "-1" and so on. False means the file is still
// in place, which the loader turns into a block.
bool set_aside_jobs_file(JobsFileOps& ops, const std::filesystem::path& path, std::int64_t now_ms) {
  // A clock before 1970 becomes 0, since casting a negative value to unsigned would put a huge
  // number in the name.
  const std::uint64_t ms = now_ms < 0 ? 0 : static_cast<std::uint64_t>(now_ms);
  std::string name = path.has_filename() ? repair_utf8(path.filename().native()) : "sync-jobs.json";
  const std::string first = name + ".corrupt-" + std::to_string(ms);
  std::optional<std::filesystem::path> free;
  for (int i = 0; i < kSetAsideCandidates && !free; ++i) {
    std::filesystem::path candidate = path.parent_path() / (i == 0 ? first : first + "-" + std::to_string(i));
    if (!ops.exists(candidate)) free = std::move(candidate);
  }
  if (!free) {
    QV_WARN(kStoreTarget, "too many preserved sync job files; left the unreadable one in place");
    return false;
  }
  if (auto moved = ops.rename(path, *free); !moved) {
    QV_WARN(kStoreTarget, "could not set the unreadable sync jobs file aside", log::display("err", moved.error().text));
    return false;
  }
  QV_WARN(kStoreTarget, "kept the unreadable sync jobs file and started from none",
          log::field("kept_as", transfer::path_text(*free)));
  return true;
}

std::shared_ptr<SyncJobStore> load_jobs_store(const std::optional<std::filesystem::path>& jobs_dir,
                                              std::shared_ptr<JobsFileOps> ops,
                                              const std::function<std::int64_t()>& now_ms) {
  if (!jobs_dir) return std::make_shared<SyncJobStore>();
  // A null `ops` or empty `now_ms` selects the system version. The fallback must precede
  // load_file, which dereferences `ops`; the pointer moves into the store only afterwards.
  if (!ops) ops = system_jobs_file_ops();
  const std::filesystem::path path = *jobs_dir / "sync-jobs.json";
  Loaded loaded = load_file(*ops, path, now_ms ? now_ms() : unix_now_ms());
  return std::make_shared<SyncJobStore>(path, std::move(loaded.jobs), std::move(loaded.extra), loaded.block,
                                        std::move(ops));
}

}  // namespace qv::sync
