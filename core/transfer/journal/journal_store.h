// The transfer journals on disk while transfers run: open or resume, append durable parts,
// rewrite whole, remove. One run at a time holds a journal name in this process.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/file/unique_fd.h"
#include "core/errors/core_error.h"
#include "core/transfer/journal/journal_format.h"
#include "core/transfer/journal/journal_namer.h"

namespace qv::transfer {

class JournalFileOps;
class JournalIndex;
class JournalNameLocks;
class JournalHold;
class SharedDirectorySync;

// One per program, shared by the core and every transfer run.
struct JournalStore {
  // Real file system when `ops` is null.
  explicit JournalStore(std::filesystem::path dir, std::shared_ptr<JournalFileOps> ops = nullptr);
  JournalStore(const JournalStore&) = delete;
  JournalStore& operator=(const JournalStore&) = delete;
  ~JournalStore();

  // The application data directory joined with "transfers"; created on demand.
  const std::filesystem::path dir;
  // Set by every open before it touches a file, never cleared: start-up pruning stays away.
  std::atomic<bool> opened{false};
  const std::shared_ptr<JournalFileOps> ops;
  // The journal names a run of this process holds; a second open of one waits for the first.
  const std::shared_ptr<JournalNameLocks> locks;
  // One directory sync covers every journal created or replaced before it began.
  const std::shared_ptr<SharedDirectorySync> directory_sync;
  // The names that may have a file, so an open with nothing saved and nothing else to do on
  // the pool needs no trip there.
  const std::shared_ptr<JournalIndex> index;
  // Names every journal the store opens.
  JournalNamer names;
  // Gives up, best effort, the multipart upload that a journal being replaced named. Set once
  // before the store is shared; unset, the upload is left alone.
  std::function<boost::asio::awaitable<void>(JournalHeader)> abort_replaced;
  // Multipart uploads that journals deleted at start as unreadable still named; retirement
  // gives them up, best effort.
  std::mutex pruned_mutex;
  std::vector<JournalHeader> pruned_uploads;
};

// The open journal of one run, lent with exclusive access to the engine it calls. Dropping it
// closes its file, leaves the file in place and lets the next run of the same transfer in.
class TransferJournal {
 public:
  TransferJournal(TransferJournal&&) noexcept;
  TransferJournal& operator=(TransferJournal&&) noexcept;
  ~TransferJournal();

  // After a resume the saved header, so saved uploadId, moveStage and createdAt carry over.
  JournalHeader header;
  // File order, part numbers unique. Callers may shorten it and then rewrite.
  std::vector<JournalPart> parts;

  const std::filesystem::path& path() const { return path_; }
  bool has_append_handle() const { return static_cast<bool>(fd_); }
  // False while nothing has been recorded in a journal that had no file when it was opened:
  // its file is written whole with its first record.
  bool on_disk() const { return on_disk_; }

 private:
  friend struct JournalAccess;
  TransferJournal() = default;
  void close_handle() noexcept;

  std::filesystem::path path_;
  std::shared_ptr<JournalFileOps> ops_;
  std::shared_ptr<SharedDirectorySync> directory_sync_;
  std::shared_ptr<JournalIndex> index_;
  file::UniqueFd fd_;
  bool on_disk_ = true;
  // A write of its file was begun, so a temporary file may be left to remove.
  bool touched_ = false;
  std::unique_ptr<JournalHold> hold_;
};

// Blocking steps of a run taken in the pool job that opens its journal, so the start of a small
// transfer costs one trip to the pool instead of one a step. Used by one open only.
class JournalOpenSteps {
 public:
  virtual ~JournalOpenSteps() = default;
  // Before the saved journal is read: completes the header (an upload's size, part size and
  // source identity) or refuses the open, which then fails with that error and writes nothing.
  // Never changes the fields that name the journal.
  virtual std::expected<void, CoreError> before_open(JournalHeader& header) = 0;
  // Once the journal is open: resumed, replaced durably, or left to its first record.
  virtual void after_open() = 0;
};

// Opens the journal of `header`'s transfer, resuming the saved one when the resume rule holds
// and writing a fresh header-only journal over it otherwise. With no saved journal at all,
// nothing is written yet: a header alone resumes nothing, and most small transfers never record
// anything, so the file is written whole, durably, with the first record. Waits while another
// run of this process holds the same journal; Cancelled when the wait is cancelled. A fresh
// journal counts only once its file and its directory entry are durable.
boost::asio::awaitable<std::expected<TransferJournal, CoreError>> open_transfer_journal(
    JournalHeader header, JournalStore& store, std::shared_ptr<JournalOpenSteps> steps = nullptr);

// Records one finished part; it counts only once its line is written and data-synced. A part
// number already recorded succeeds without writing.
boost::asio::awaitable<std::expected<void, CoreError>> append_journal_part(TransferJournal& journal, JournalPart part);

// Makes the file match the in-memory header and parts, through "<path>.tmp" and a rename.
boost::asio::awaitable<std::expected<void, CoreError>> rewrite_transfer_journal(TransferJournal& journal);

// Sets the header's uploadId (kept in memory even when the rewrite fails) and rewrites.
boost::asio::awaitable<std::expected<void, CoreError>> journal_record_upload_id(TransferJournal& journal,
                                                                                std::string upload_id);

// After a successful run: deletes the journal and its temporary file; never fails.
boost::asio::awaitable<void> remove_transfer_journal(TransferJournal journal);

// No file of the journal was ever written: removing it touches no disk.
bool journal_never_written(TransferJournal& journal);

// The same deletion as a blocking step, for an engine to take in the pool job that ends its
// run once that job succeeded; remove_transfer_journal then has nothing left to do. The journal
// takes no more records.
std::function<void()> take_journal_removal(TransferJournal& journal);

// The resume rule's test of an upload's source: same modification time (which the saved
// header must have) and the same file id or none in both.
bool source_identity_matches(const JournalHeader& current, const JournalHeader& saved);

// Whether a saved journal still describes the transfer of `current`.
bool journal_resumes(const JournalHeader& current, const JournalHeader& saved);

}  // namespace qv::transfer
