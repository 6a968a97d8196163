/*
 * Keeps a transfer's progress in a file that a later run can pick up. An open first takes the hold
 * on the journal's name, then does its file work in one pool job that either resumes the saved
 * file or replaces it with a header-only one. The resulting journal carries the hold and an append
 * handle, so the name stays taken until the journal is destroyed. Appends add synced lines through
 * that handle, while whole rewrites go through a temporary file and a rename and must then reopen
 * it. In-memory parts grow only after their line is on disk.
 */
#include "core/transfer/journal_store.h"

#include <unistd.h>

#include <optional>
#include <utility>

#include "core/log/log.h"
#include "core/service/blocking.h"
#include "core/transfer/journal_file_ops.h"
#include "core/transfer/journal_name_locks.h"

namespace qv::transfer {

// The store's way into a journal's private parts.
struct JournalAccess {
  static TransferJournal make() { return TransferJournal(); }
  static std::filesystem::path& path(TransferJournal& j) { return j.path_; }
  static std::shared_ptr<JournalFileOps>& ops(TransferJournal& j) { return j.ops_; }
  static int& fd(TransferJournal& j) { return j.fd_; }
  static std::unique_ptr<JournalHold>& hold(TransferJournal& j) { return j.hold_; }
  static void close(TransferJournal& j) { j.close_handle(); }
};

namespace {

constexpr std::string_view kJournalStoreTarget = "quorvane_core::transfer::journal";
constexpr std::string_view kDirText = "Could not use the app data folder for transfer progress.";
constexpr std::string_view kEncodeText = "Could not save transfer progress.";
constexpr std::string_view kWriteText = "Could not save transfer progress to the app data folder.";

std::filesystem::path temp_path_of(const std::filesystem::path& path) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  return temp;
}

// Logs the detailed I/O error with the path and hands back only a fixed text, so the system's
// wording stays in the log.
CoreError journal_write_error(const TransferJournal& journal, const IoError& error) {
  QV_WARN(kJournalStoreTarget, "could not write the transfer journal", log::field("path", journal.path().string()),
          log::field("err", error.text));
  return CoreError::internal(std::string(kWriteText));
}

CoreError journal_open_error(const std::filesystem::path& path, const IoError& error) {
  QV_WARN(kJournalStoreTarget, "could not open the transfer journal", log::field("path", path.string()),
          log::field("err", error.text));
  return CoreError::internal(std::string(kDirText));
}

// Directory syncs are best effort: the data itself is already synced.
boost::asio::awaitable<void> flush_transfer_journal(std::shared_ptr<JournalFileOps> ops,
                                                    std::filesystem::path path) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) co_return;
  auto sync = [ops, dir] { return ops->sync_directory(dir); };
  co_await run_blocking(std::move(sync));
}

boost::asio::awaitable<void> remove_quietly(std::shared_ptr<JournalFileOps> ops, std::filesystem::path path) {
  auto remove = [ops, path] { return ops->remove(path); };
  co_await run_blocking(std::move(remove));
}

boost::asio::awaitable<std::expected<int, IoError>> open_append(std::shared_ptr<JournalFileOps> ops,
                                                               std::filesystem::path path) {
  auto open = [ops, path] { return ops->open_append(path); };
  co_return co_await run_blocking(std::move(open));
}

// Two absent values are equal and an absent one differs from an empty string; the values are
// compared only when both exist.
bool same_optional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

// The null test and the move both use the parameter, not the member, and a null argument selects
// the system implementation.
JournalStore::JournalStore(std::filesystem::path dir_in, std::shared_ptr<JournalFileOps> ops_in)
    : dir(std::move(dir_in)),
      ops(ops_in ? std::move(ops_in) : system_journal_file_ops()),
      locks(std::make_shared<JournalNameLocks>()) {}

JournalStore::~JournalStore() = default;

TransferJournal::TransferJournal(TransferJournal&& other) noexcept
    : header(std::move(other.header)),
      parts(std::move(other.parts)),
      path_(std::move(other.path_)),
      ops_(std::move(other.ops_)),
      fd_(std::exchange(other.fd_, -1)),
      hold_(std::move(other.hold_)) {}

TransferJournal& TransferJournal::operator=(TransferJournal&& other) noexcept {
  if (this != &other) {
    // The old descriptor has to be closed before fd_ is overwritten, or it would leak. The old
    // hold goes last, so a run waiting for that name gets in only after this handle is closed.
    close_handle();
    header = std::move(other.header);
    parts = std::move(other.parts);
    path_ = std::move(other.path_);
    ops_ = std::move(other.ops_);
    fd_ = std::exchange(other.fd_, -1);
    hold_ = std::move(other.hold_);
  }
  return *this;
}

TransferJournal::~TransferJournal() { close_handle(); }

// Can be called repeatedly: the descriptor becomes -1 after the close, so a later call or the
// destructor does nothing.
void TransferJournal::close_handle() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool source_identity_matches(const JournalHeader& current, const JournalHeader& saved) {
  // Two missing modification times do not count as a match, because the saved one must exist. File
  // ids, by contrast, match when both are missing.
  if (!saved.source_modified_nanos || current.source_modified_nanos != saved.source_modified_nanos) return false;
  return current.source_file_id == saved.source_file_id;
}

// `n` is the transfer about to run and `s` the saved one. Identity is compared first, then the
// late-move exception, then sizes, and last the proof that the source is unchanged: modification
// time and file id for an upload, ETag otherwise.
bool journal_resumes(const JournalHeader& n, const JournalHeader& s) {
  if (s.version != n.version || s.direction != n.direction || s.account_context_id != n.account_context_id ||
      s.bucket != n.bucket || s.key != n.key || s.local_path != n.local_path)
    return false;
  if (!same_optional(s.destination_account_context_id, n.destination_account_context_id) ||
      !same_optional(s.destination_bucket, n.destination_bucket) ||
      !same_optional(s.destination_key, n.destination_key))
    return false;
  // A move past its verified copy resumes whatever the source is now: only its saved ETag can
  // tell the move that the source was replaced meanwhile, and so keep it.
  if (n.direction == TransferDirection::Move && s.move_stage == MoveStage::DeleteSource && s.etag) return true;
  // Recorded parts are only meaningful under the same split: with 8 MiB parts, part 3 starts at 16
  // MiB, but with 16 MiB parts it starts at 32 MiB.
  if (s.total_bytes != n.total_bytes || s.part_size != n.part_size) return false;
  // Without a saved upload id there is no multipart upload to add parts to, so the saved journal
  // is of no use.
  if (n.direction == TransferDirection::Upload) return s.upload_id.has_value() && source_identity_matches(n, s);
  // Both ETags must be present; two missing ones prove nothing about the content and so do not
  // resume.
  return s.etag.has_value() && n.etag.has_value() && *s.etag == *n.etag;
}

namespace {

// What the file-system half of an open did, all of it in one job on the blocking pool: each
// hop to the pool and back costs more than the steps themselves.
struct JournalOpenWork {
  enum class Failed { None, Directory, Write, Rename, Append };

  JournalOpenWork() = default;
  JournalOpenWork(JournalOpenWork&& other) noexcept
      : failed(other.failed),
        error(std::move(other.error)),
        saved(std::move(other.saved)),
        resumed(other.resumed),
        abort_first(other.abort_first),
        fd(std::exchange(other.fd, -1)) {}
  JournalOpenWork& operator=(JournalOpenWork&&) = delete;
  ~JournalOpenWork() {
    if (fd >= 0) ::close(fd);
  }
  // Gives up ownership: the destructor then sees -1 and leaves the descriptor open for its new
  // owner.
  int release_fd() { return std::exchange(fd, -1); }

  Failed failed = Failed::None;
  IoError error;
  std::optional<JournalContents> saved;
  bool resumed = false;
  bool abort_first = false;  // the saved journal's multipart upload is to be given up before the write
  int fd = -1;               // the append handle, when the open got that far
};

// Steps 2 to 6 of a fresh journal: temporary file, rename, directory sync, append handle.
void write_fresh_journal(JournalFileOps& ops, const std::filesystem::path& path, const std::string& text,
                         JournalOpenWork& out) {
  const std::filesystem::path temp = temp_path_of(path);
  if (auto written = ops.write_synced(temp, text); !written) {
    out.failed = JournalOpenWork::Failed::Write;
    out.error = std::move(written.error());
    return;
  }
  if (auto renamed = ops.rename(temp, path); !renamed) {
    out.failed = JournalOpenWork::Failed::Rename;
    out.error = std::move(renamed.error());
    return;
  }
  // Best effort: the data itself is already synced.
  if (const std::filesystem::path dir = path.parent_path(); !dir.empty()) (void)ops.sync_directory(dir);
  auto fd = ops.open_append(path);
  if (!fd) {
    out.failed = JournalOpenWork::Failed::Append;
    out.error = std::move(fd.error());
    return;
  }
  out.fd = *fd;
}

// Reads the saved journal and either resumes it or writes `fresh` over it, unless the saved
// journal's multipart upload must be given up first (the caller writes it then).
JournalOpenWork open_journal_on_pool(JournalFileOps& ops, const std::filesystem::path& dir,
                                     const std::filesystem::path& path, const JournalHeader& header,
                                     const std::string& fresh, bool abort_replaced) {
  JournalOpenWork out;
  if (auto made = ops.create_directories(dir); !made) {
    out.failed = JournalOpenWork::Failed::Directory;
    out.error = std::move(made.error());
    return out;
  }
  out.saved = read_transfer_journal_file(path);
  if (out.saved && journal_resumes(header, out.saved->header)) {
    out.resumed = true;
    auto fd = ops.open_append(path);
    if (!fd) {
      out.failed = JournalOpenWork::Failed::Append;
      out.error = std::move(fd.error());
    } else {
      out.fd = *fd;
    }
    return out;
  }
  // Holds the write back only when there is a hook and the saved upload differs from the new
  // header's. Saved "u1" against a header without an id stops here with the old file intact; saved
  // "u1" against "u1" goes straight on to the write, since that upload is still wanted.
  if (abort_replaced && out.saved && out.saved->header.upload_id && out.saved->header.upload_id != header.upload_id) {
    out.abort_first = true;
    return out;
  }
  write_fresh_journal(ops, path, fresh, out);
  return out;
}

}  // namespace

boost::asio::awaitable<std::expected<TransferJournal, CoreError>> open_transfer_journal(JournalHeader header,
                                                                                         JournalStore& store) {
  // Comes before the wait for the name, so the flag is set even if that wait is cancelled.
  store.opened.exchange(true);
  const std::string name = journal_file_name(header);
  // From here to the end of the journal's life no other run in this process gets this name. An
  // early return destroys `held` and so frees it.
  auto held = co_await store.locks->acquire(name);
  if (!held) co_return std::unexpected(CoreError::cancelled("The transfer was cancelled."));

  std::shared_ptr<JournalFileOps> ops = store.ops;
  const std::filesystem::path path = store.dir / name;
  // Serialized up front because both the first job and the later write after an abort use the same
  // text.
  const std::string text = serialize_journal_header(header);
  const bool may_abort = static_cast<bool>(store.abort_replaced);
  // Copies, not references: the job outlives a coroutine that is dropped while it waits.
  auto open = [ops, dir = store.dir, path, header, text, may_abort] {
    return std::expected<JournalOpenWork, IoError>(open_journal_on_pool(*ops, dir, path, header, text, may_abort));
  };
  auto opened = co_await run_blocking(std::move(open));
  if (!opened) co_return std::unexpected(journal_open_error(path, opened.error()));
  JournalOpenWork& work = *opened;
  if (work.failed == JournalOpenWork::Failed::Directory) {
    QV_WARN(kJournalStoreTarget, "could not create the journal dir", log::field("dir", store.dir.string()),
            log::field("err", work.error.text));
    co_return std::unexpected(CoreError::internal(std::string(kDirText)));
  }

  TransferJournal journal = JournalAccess::make();
  JournalAccess::path(journal) = path;
  JournalAccess::ops(journal) = ops;
  // The hold moves into the journal before any further failure return, so the journal's destructor
  // releases it on those paths, and a successful open passes it on to the caller.
  JournalAccess::hold(journal) = std::move(*held);

  if (work.resumed) {
    JournalContents& contents = *work.saved;
    QV_INFO(kJournalStoreTarget, "resuming a transfer from its journal", log::field("bucket", contents.header.bucket),
            log::field("parts", contents.parts.size()));
    if (work.failed != JournalOpenWork::Failed::None) co_return std::unexpected(journal_open_error(path, work.error));
    // The saved header replaces the caller's, so the upload id and the recorded parts stay
    // together.
    journal.header = std::move(contents.header);
    journal.parts = std::move(contents.parts);
    JournalAccess::fd(journal) = work.release_fd();
    co_return journal;
  }

  if (work.abort_first) {
    // A replaced journal's upload is useless to the fresh plan; give it up before its last
    // record goes, then write the fresh journal.
    co_await store.abort_replaced(std::move(work.saved->header));
    auto write = [ops, path, text] {
      JournalOpenWork out;
      write_fresh_journal(*ops, path, text, out);
      return std::expected<JournalOpenWork, IoError>(std::move(out));
    };
    auto wrote = co_await run_blocking(std::move(write));
    if (!wrote) co_return std::unexpected(journal_open_error(path, wrote.error()));
    // The second job's outcome is merged into `work`, so the check and the handover below serve
    // both ways of writing. release_fd keeps `wrote` from closing the handle when it goes out of
    // scope.
    work.failed = wrote->failed;
    work.error = std::move(wrote->error);
    work.fd = wrote->release_fd();
  }
  if (work.failed != JournalOpenWork::Failed::None) co_return std::unexpected(journal_open_error(path, work.error));
  journal.header = std::move(header);
  JournalAccess::fd(journal) = work.release_fd();
  co_return journal;
}

// The journal must stay in place and have no other user until this finishes: `fd` is a reference
// into it, held across the waits. The duplicate test reads only parts already recorded, so two
// overlapping appends of the same number would both write.
boost::asio::awaitable<std::expected<void, CoreError>> append_journal_part(TransferJournal& journal,
                                                                           JournalPart part) {
  for (const JournalPart& kept : journal.parts) {
    if (kept.part == part.part) co_return std::expected<void, CoreError>{};
  }
  std::string line = serialize_journal_part(part);
  line.push_back('\n');
  std::shared_ptr<JournalFileOps> ops = JournalAccess::ops(journal);
  int& fd = JournalAccess::fd(journal);
  // A rewrite that could not reopen its file leaves no handle; the next append then tries again
  // here.
  if (fd < 0) {
    auto opened = co_await open_append(ops, journal.path());
    if (!opened) co_return std::unexpected(journal_write_error(journal, opened.error()));
    fd = *opened;
  }
  auto append = [ops, handle = fd, line = std::move(line)] { return ops->append_synced(handle, line); };
  auto appended = co_await run_blocking(std::move(append));
  if (!appended) co_return std::unexpected(journal_write_error(journal, appended.error()));
  // Comes after the synced write, so a failed append leaves the part unrecorded in memory and a
  // later call with the same number writes it instead of returning early.
  journal.parts.push_back(std::move(part));
  co_return std::expected<void, CoreError>{};
}

// A failed write of the temporary file returns with the old file and its append handle untouched.
// After that point the handle is replaced, whether or not the rename works. The in-memory header
// and parts are not rolled back on failure.
boost::asio::awaitable<std::expected<void, CoreError>> rewrite_transfer_journal(TransferJournal& journal) {
  std::string text = serialize_journal_header(journal.header);
  for (const JournalPart& part : journal.parts) {
    text += serialize_journal_part(part);
    text.push_back('\n');
  }
  std::shared_ptr<JournalFileOps> ops = JournalAccess::ops(journal);
  const std::filesystem::path path = journal.path();
  const std::filesystem::path temp = temp_path_of(path);
  auto write = [ops, temp, text = std::move(text)] { return ops->write_synced(temp, text); };
  auto written = co_await run_blocking(std::move(write));
  if (!written) co_return std::unexpected(journal_write_error(journal, written.error()));

  // The old handle refers to the file that the rename replaces; lines appended through it
  // afterwards would not reach the new journal.
  JournalAccess::close(journal);
  auto rename = [ops, temp, path] { return ops->rename(temp, path); };
  auto renamed = co_await run_blocking(std::move(rename));
  // Opened before the rename result is looked at: after a failed rename this reopens the old
  // journal, so the caller gets an error but can still append.
  auto fd = co_await open_append(ops, path);
  if (!fd) {
    co_await remove_quietly(ops, temp);
    co_return std::unexpected(journal_write_error(journal, fd.error()));
  }
  JournalAccess::fd(journal) = *fd;
  if (!renamed) {
    co_await remove_quietly(ops, temp);
    co_return std::unexpected(journal_write_error(journal, renamed.error()));
  }
  co_await flush_transfer_journal(ops, path);
  co_return std::expected<void, CoreError>{};
}

boost::asio::awaitable<std::expected<void, CoreError>> journal_record_upload_id(TransferJournal& journal,
                                                                                std::string upload_id) {
  // Set before the write, so after a failure the id is still in memory and the next successful
  // rewrite saves it.
  journal.header.upload_id = std::move(upload_id);
  co_return co_await rewrite_transfer_journal(journal);
}

// Takes the journal by value, so its hold lasts until the deletion is done and a waiting run
// cannot create a new file that this would delete.
boost::asio::awaitable<void> remove_transfer_journal(TransferJournal journal) {
  JournalAccess::close(journal);
  std::shared_ptr<JournalFileOps> ops = JournalAccess::ops(journal);
  // A moved-from journal has no file operations left and nothing to delete.
  if (!ops) co_return;
  // Both in one job: the hop to the pool costs more than an unlink.
  auto remove = [ops, path = journal.path()]() -> std::expected<void, IoError> {
    (void)ops->remove(path);
    return ops->remove(temp_path_of(path));
  };
  co_await run_blocking(std::move(remove));
}

}  // namespace qv::transfer
