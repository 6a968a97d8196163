#include "core/transfer/journal/journal_store.h"

#include <unistd.h>

#include <optional>
#include <utility>

#include "core/blocking/blocking.h"
#include "core/log/log.h"
#include "core/transfer/journal/journal_directory_sync.h"
#include "core/transfer/journal/journal_file_ops.h"
#include "core/transfer/journal/journal_index.h"
#include "core/transfer/journal/journal_name_locks.h"

namespace qv::transfer {

// The store's way into a journal's private parts.
struct JournalAccess {
  static TransferJournal make() { return TransferJournal(); }
  static std::filesystem::path& path(TransferJournal& j) { return j.path_; }
  static std::shared_ptr<JournalFileOps>& ops(TransferJournal& j) { return j.ops_; }
  static std::shared_ptr<SharedDirectorySync>& directory_sync(TransferJournal& j) { return j.directory_sync_; }
  static std::shared_ptr<JournalIndex>& index(TransferJournal& j) { return j.index_; }
  // Before a write of the journal's file begins.
  static void note_written(TransferJournal& j) {
    j.touched_ = true;
    if (j.index_) j.index_->note_written(j.path_.filename().native());
  }
  static file::UniqueFd& fd(TransferJournal& j) { return j.fd_; }
  static bool& on_disk(TransferJournal& j) { return j.on_disk_; }
  static bool& touched(TransferJournal& j) { return j.touched_; }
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

CoreError journal_write_error(const TransferJournal& journal, const IoError& error) {
  QV_WARN(kJournalStoreTarget, "could not write the transfer journal", log::field("path", journal.path().string()),
          log::field("err", error.text));
  return CoreError::internal(std::string(kWriteText));
}

// A record after the journal's removal was taken: a fault of the caller's order.
CoreError removed_journal_error(const TransferJournal& journal) {
  QV_WARN(kJournalStoreTarget, "a record was asked of a transfer journal already removed",
          log::field("path", journal.path().string()));
  return CoreError::internal(std::string(kWriteText));
}

CoreError journal_open_error(const std::filesystem::path& path, const IoError& error) {
  QV_WARN(kJournalStoreTarget, "could not open the transfer journal", log::field("path", path.string()),
          log::field("err", error.text));
  return CoreError::internal(std::string(kDirText));
}

boost::asio::awaitable<std::expected<int, IoError>> open_append(std::shared_ptr<JournalFileOps> ops,
                                                                std::filesystem::path path) {
  auto open = [ops, path] { return ops->open_append(path); };
  co_return co_await run_blocking(std::move(open));
}

bool same_optional(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

JournalStore::JournalStore(std::filesystem::path dir_in, std::shared_ptr<JournalFileOps> ops_in)
    : dir(std::move(dir_in)),
      ops(ops_in ? std::move(ops_in) : system_journal_file_ops()),
      locks(std::make_shared<JournalNameLocks>()),
      directory_sync(std::make_shared<SharedDirectorySync>()),
      index(std::make_shared<JournalIndex>()) {}

JournalStore::~JournalStore() = default;

TransferJournal::TransferJournal(TransferJournal&& other) noexcept
    : header(std::move(other.header)),
      parts(std::move(other.parts)),
      path_(std::move(other.path_)),
      ops_(std::move(other.ops_)),
      directory_sync_(std::move(other.directory_sync_)),
      index_(std::move(other.index_)),
      fd_(std::move(other.fd_)),
      on_disk_(other.on_disk_),
      touched_(other.touched_),
      hold_(std::move(other.hold_)) {}

TransferJournal& TransferJournal::operator=(TransferJournal&& other) noexcept {
  if (this != &other) {
    close_handle();
    header = std::move(other.header);
    parts = std::move(other.parts);
    path_ = std::move(other.path_);
    ops_ = std::move(other.ops_);
    directory_sync_ = std::move(other.directory_sync_);
    index_ = std::move(other.index_);
    fd_ = std::move(other.fd_);
    on_disk_ = other.on_disk_;
    touched_ = other.touched_;
    hold_ = std::move(other.hold_);
  }
  return *this;
}

// The file closes before the hold lets the next run of the transfer in.
TransferJournal::~TransferJournal() { close_handle(); }

void TransferJournal::close_handle() noexcept { fd_.reset(); }

bool source_identity_matches(const JournalHeader& current, const JournalHeader& saved) {
  if (!saved.source_modified_nanos || current.source_modified_nanos != saved.source_modified_nanos) return false;
  return current.source_file_id == saved.source_file_id;
}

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
  if (s.total_bytes != n.total_bytes || s.part_size != n.part_size) return false;
  if (n.direction == TransferDirection::Upload) return s.upload_id.has_value() && source_identity_matches(n, s);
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
        refused(std::move(other.refused)),
        header(std::move(other.header)),
        text(std::move(other.text)),
        saved(std::move(other.saved)),
        resumed(other.resumed),
        deferred(other.deferred),
        abort_first(other.abort_first),
        fd(std::move(other.fd)) {}
  JournalOpenWork& operator=(JournalOpenWork&&) = delete;
  int release_fd() { return fd.release(); }

  Failed failed = Failed::None;
  IoError error;
  std::optional<CoreError> refused;  // the run's own steps refused the open
  JournalHeader header;              // as the run's steps completed it
  std::string text;                  // its serialized form, a fresh journal's content
  std::optional<JournalContents> saved;
  bool resumed = false;
  bool deferred = false;     // no saved journal: nothing written until the first record
  bool abort_first = false;  // the saved journal's multipart upload is to be given up before the write
  file::UniqueFd fd;         // the append handle, when the open got that far
};

// The folder may have gone while the program ran: an open that finds nothing saved does not
// look at it.
std::expected<void, IoError> write_synced_in_folder(JournalFileOps& ops, const std::filesystem::path& path,
                                                    std::string_view text) {
  auto written = ops.write_synced(path, text);
  if (written || written.error().code != std::errc::no_such_file_or_directory) return written;
  if (auto made = ops.create_directories(path.parent_path()); !made) return written;
  return ops.write_synced(path, text);
}

// Steps 2 to 6 of a fresh journal: temporary file, rename, directory sync, append handle.
void write_fresh_journal(JournalFileOps& ops, SharedDirectorySync& directory_sync, const std::filesystem::path& path,
                         const std::string& text, JournalOpenWork& out) {
  const std::filesystem::path temp = temp_path_of(path);
  auto written = write_synced_in_folder(ops, temp, text);
  if (!written) {
    out.failed = JournalOpenWork::Failed::Write;
    out.error = std::move(written.error());
    return;
  }
  if (auto renamed = ops.rename(temp, path); !renamed) {
    out.failed = JournalOpenWork::Failed::Rename;
    out.error = std::move(renamed.error());
    return;
  }
  // Before any part can count: a line is durable only in a file whose entry is.
  if (const std::filesystem::path dir = path.parent_path(); !dir.empty()) directory_sync.sync_after_entries(ops, dir);
  auto fd = ops.open_append(path);
  if (!fd) {
    out.failed = JournalOpenWork::Failed::Append;
    out.error = std::move(fd.error());
    return;
  }
  out.fd.reset(*fd);
}

// After the run's own steps: reads the saved journal and either resumes it or writes a fresh
// one over it, unless the saved journal's multipart upload must be given up first (the caller
// writes it then).
JournalOpenWork open_journal_on_pool(JournalFileOps& ops, SharedDirectorySync& directory_sync, JournalIndex& index,
                                     const std::filesystem::path& dir, const std::filesystem::path& path,
                                     JournalHeader planned, JournalOpenSteps* steps, bool abort_replaced) {
  index.list_once(dir);
  JournalOpenWork out;
  if (steps) {
    if (auto ready = steps->before_open(planned); !ready) {
      out.refused = std::move(ready.error());
      return out;
    }
  }
  out.header = std::move(planned);
  // Listed and not there: nothing to read, and the first record makes the folder if it went.
  const std::string_view name = std::string_view(path.native()).substr(path.native().rfind('/') + 1);
  if (!index.may_exist(name)) {
    out.deferred = true;
    if (steps) steps->after_open();
    return out;
  }
  out.text = serialize_journal_header(out.header);
  const JournalHeader& header = out.header;
  auto saved_text = read_journal_text(path);
  if (!saved_text && saved_text.error().failure == file::StoredFileFailure::Missing) {
    // The directory now, so that a folder that cannot be made fails the open, not a record.
    if (auto made = ops.create_directories(dir); !made) {
      out.failed = JournalOpenWork::Failed::Directory;
      out.error = std::move(made.error());
      return out;
    }
    index.list_once(dir);
    out.deferred = true;
    if (steps) steps->after_open();
    return out;
  }
  if (saved_text) out.saved = parse_transfer_journal(*saved_text);
  if (out.saved && journal_resumes(header, out.saved->header)) {
    out.resumed = true;
    auto fd = ops.open_append(path);
    if (!fd) {
      out.failed = JournalOpenWork::Failed::Append;
      out.error = std::move(fd.error());
    } else {
      out.fd.reset(*fd);
      if (steps) steps->after_open();
    }
    return out;
  }
  if (abort_replaced && out.saved && out.saved->header.upload_id && out.saved->header.upload_id != header.upload_id) {
    out.abort_first = true;
    return out;
  }
  write_fresh_journal(ops, directory_sync, path, out.text, out);
  if (steps && out.failed == JournalOpenWork::Failed::None) steps->after_open();
  return out;
}

}  // namespace

boost::asio::awaitable<std::expected<TransferJournal, CoreError>> open_transfer_journal(
    JournalHeader header, JournalStore& store, std::shared_ptr<JournalOpenSteps> steps) {
  store.opened.exchange(true);
  std::string name = store.names.name(header);
  std::filesystem::path path = journal_path(store.dir, name);
  // The name as the tail of the path: the hold takes the string itself.
  const std::string_view name_in_path = std::string_view(path.native()).substr(path.native().size() - name.size());
  auto held = co_await store.locks->acquire(std::move(name));
  if (!held) co_return std::unexpected(CoreError::cancelled("The transfer was cancelled."));

  std::shared_ptr<JournalFileOps> ops = store.ops;
  std::shared_ptr<SharedDirectorySync> directory_sync = store.directory_sync;
  const bool may_abort = static_cast<bool>(store.abort_replaced);
  // Copies, not references: the job outlives a coroutine that is dropped while it waits.
  std::shared_ptr<JournalIndex> index = store.index;
  // Takes the path: from then on it is the journal's.
  auto make_journal = [&] {
    TransferJournal journal = JournalAccess::make();
    JournalAccess::path(journal) = std::move(path);
    JournalAccess::ops(journal) = ops;
    JournalAccess::directory_sync(journal) = directory_sync;
    JournalAccess::index(journal) = index;
    JournalAccess::hold(journal) = std::move(*held);
    return journal;
  };
  // Nothing saved under this name and nothing else for the pool to do: nothing to look at.
  if (!steps && !index->may_exist(name_in_path)) {
    TransferJournal journal = make_journal();
    journal.header = std::move(header);
    JournalAccess::on_disk(journal) = false;
    co_return journal;
  }
  auto open = [ops, directory_sync, index, dir = store.dir, path, header = std::move(header), steps, may_abort] {
    return std::expected<JournalOpenWork, IoError>(
        open_journal_on_pool(*ops, *directory_sync, *index, dir, path, header, steps.get(), may_abort));
  };
  auto opened = co_await run_blocking(std::move(open));
  if (!opened) co_return std::unexpected(journal_open_error(path, opened.error()));
  JournalOpenWork& work = *opened;
  if (work.refused) co_return std::unexpected(std::move(*work.refused));
  if (work.failed == JournalOpenWork::Failed::Directory) {
    QV_WARN(kJournalStoreTarget, "could not create the journal dir", log::field("dir", store.dir.string()),
            log::field("err", work.error.text));
    co_return std::unexpected(CoreError::internal(std::string(kDirText)));
  }

  TransferJournal journal = make_journal();

  if (work.resumed) {
    JournalContents& contents = *work.saved;
    QV_INFO(kJournalStoreTarget, "resuming a transfer from its journal", log::field("bucket", contents.header.bucket),
            log::field("parts", contents.parts.size()));
    if (work.failed != JournalOpenWork::Failed::None)
      co_return std::unexpected(journal_open_error(journal.path(), work.error));
    journal.header = std::move(contents.header);
    journal.parts = std::move(contents.parts);
    JournalAccess::fd(journal).reset(work.release_fd());
    co_return journal;
  }

  if (work.deferred) {
    journal.header = std::move(work.header);
    JournalAccess::on_disk(journal) = false;
    co_return journal;
  }

  if (work.abort_first) {
    // A replaced journal's upload is useless to the fresh plan; give it up before its last
    // record goes, then write the fresh journal.
    co_await store.abort_replaced(std::move(work.saved->header));
    auto write = [ops, directory_sync, path = journal.path(), text = work.text, steps] {
      JournalOpenWork out;
      write_fresh_journal(*ops, *directory_sync, path, text, out);
      if (steps && out.failed == JournalOpenWork::Failed::None) steps->after_open();
      return std::expected<JournalOpenWork, IoError>(std::move(out));
    };
    auto wrote = co_await run_blocking(std::move(write));
    if (!wrote) co_return std::unexpected(journal_open_error(journal.path(), wrote.error()));
    work.failed = wrote->failed;
    work.error = std::move(wrote->error);
    work.fd.reset(wrote->release_fd());
  }
  if (work.failed != JournalOpenWork::Failed::None)
    co_return std::unexpected(journal_open_error(journal.path(), work.error));
  journal.header = std::move(work.header);
  JournalAccess::fd(journal).reset(work.release_fd());
  co_return journal;
}

boost::asio::awaitable<std::expected<void, CoreError>> append_journal_part(TransferJournal& journal, JournalPart part) {
  for (const JournalPart& kept : journal.parts) {
    if (kept.part == part.part) co_return std::expected<void, CoreError>{};
  }
  std::string line = serialize_journal_part(part);
  line.push_back('\n');
  std::shared_ptr<JournalFileOps> ops = JournalAccess::ops(journal);
  if (!ops) co_return std::unexpected(removed_journal_error(journal));
  file::UniqueFd& fd = JournalAccess::fd(journal);
  if (!journal.on_disk()) {
    // The first record: the whole file through its temporary, durable with its entry before
    // the part counts.
    std::string text = serialize_journal_header(journal.header);
    for (const JournalPart& kept : journal.parts) {
      text += serialize_journal_part(kept);
      text.push_back('\n');
    }
    text += line;
    JournalAccess::note_written(journal);
    auto write = [ops, directory_sync = JournalAccess::directory_sync(journal), path = journal.path(),
                  text = std::move(text)] {
      JournalOpenWork out;
      write_fresh_journal(*ops, *directory_sync, path, text, out);
      return std::expected<JournalOpenWork, IoError>(std::move(out));
    };
    auto wrote = co_await run_blocking(std::move(write));
    if (!wrote) co_return std::unexpected(journal_write_error(journal, wrote.error()));
    // Renamed into place even when the handle could not be opened: the next append reopens it.
    const auto failed = wrote->failed;
    if (failed == JournalOpenWork::Failed::None || failed == JournalOpenWork::Failed::Append)
      JournalAccess::on_disk(journal) = true;
    if (failed != JournalOpenWork::Failed::None) co_return std::unexpected(journal_write_error(journal, wrote->error));
    fd.reset(wrote->release_fd());
    journal.parts.push_back(std::move(part));
    co_return std::expected<void, CoreError>{};
  }
  if (!fd) {
    auto opened = co_await open_append(ops, journal.path());
    if (!opened) co_return std::unexpected(journal_write_error(journal, opened.error()));
    fd.reset(*opened);
  }
  auto append = [ops, handle = fd.get(), line = std::move(line)] { return ops->append_synced(handle, line); };
  auto appended = co_await run_blocking(std::move(append));
  if (!appended) co_return std::unexpected(journal_write_error(journal, appended.error()));
  journal.parts.push_back(std::move(part));
  co_return std::expected<void, CoreError>{};
}

boost::asio::awaitable<std::expected<void, CoreError>> rewrite_transfer_journal(TransferJournal& journal) {
  std::string text = serialize_journal_header(journal.header);
  for (const JournalPart& part : journal.parts) {
    text += serialize_journal_part(part);
    text.push_back('\n');
  }
  std::shared_ptr<JournalFileOps> ops = JournalAccess::ops(journal);
  if (!ops) co_return std::unexpected(removed_journal_error(journal));
  std::shared_ptr<SharedDirectorySync> directory_sync = JournalAccess::directory_sync(journal);
  const std::filesystem::path path = journal.path();
  const std::filesystem::path temp = temp_path_of(path);
  JournalAccess::note_written(journal);
  auto write = [ops, temp, text = std::move(text)] { return write_synced_in_folder(*ops, temp, text); };
  auto written = co_await run_blocking(std::move(write));
  if (!written) co_return std::unexpected(journal_write_error(journal, written.error()));

  // The rest in one job; the old handle goes first, whatever the rename does.
  JournalAccess::close(journal);
  struct Replaced {
    std::expected<void, IoError> renamed;
    std::expected<int, IoError> fd;
  };
  auto replace = [ops, directory_sync, temp, path]() -> std::expected<Replaced, IoError> {
    Replaced out{ops->rename(temp, path), ops->open_append(path)};
    if (!out.fd || !out.renamed) {
      (void)ops->remove(temp);
    } else if (directory_sync) {
      if (const std::filesystem::path dir = path.parent_path(); !dir.empty())
        directory_sync->sync_after_entries(*ops, dir);
    }
    return out;
  };
  auto replaced = co_await run_blocking(std::move(replace));
  if (!replaced) co_return std::unexpected(journal_write_error(journal, replaced.error()));
  if (replaced->renamed) JournalAccess::on_disk(journal) = true;
  if (!replaced->fd) co_return std::unexpected(journal_write_error(journal, replaced->fd.error()));
  JournalAccess::fd(journal).reset(*replaced->fd);
  if (!replaced->renamed) co_return std::unexpected(journal_write_error(journal, replaced->renamed.error()));
  co_return std::expected<void, CoreError>{};
}

boost::asio::awaitable<std::expected<void, CoreError>> journal_record_upload_id(TransferJournal& journal,
                                                                                std::string upload_id) {
  journal.header.upload_id = std::move(upload_id);
  co_return co_await rewrite_transfer_journal(journal);
}

namespace {

// Nothing of this journal reached the disk: there is nothing to remove.
}  // namespace

bool journal_never_written(TransferJournal& journal) {
  return !JournalAccess::on_disk(journal) && !JournalAccess::touched(journal);
}

std::function<void()> take_journal_removal(TransferJournal& journal) {
  JournalAccess::close(journal);
  std::shared_ptr<JournalFileOps> ops = std::move(JournalAccess::ops(journal));
  if (!ops || journal_never_written(journal)) return [] {};
  return [ops, index = JournalAccess::index(journal), path = journal.path()] {
    const bool gone = ops->remove(path).has_value();
    (void)ops->remove(temp_path_of(path));
    if (gone && index) index->note_removed(path.filename().native());
  };
}

boost::asio::awaitable<void> remove_transfer_journal(TransferJournal journal) {
  if (!JournalAccess::ops(journal)) co_return;
  if (journal_never_written(journal)) {
    (void)take_journal_removal(journal);
    co_return;
  }
  // Both unlinks in one job: the hop to the pool costs more than an unlink.
  auto remove = [step = take_journal_removal(journal)]() -> std::expected<void, IoError> {
    step();
    return {};
  };
  co_await run_blocking(std::move(remove));
}

}  // namespace qv::transfer
