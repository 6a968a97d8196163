/*
 * Sorts the files of the journal folder at start-up into those to keep and those to delete, and
 * reads single journals for the rest of the program. scan_read classifies a file on the blocking
 * pool, and prune_unreadable_journals acts on the answer. Uploads named by journals that are
 * deleted or too large go into the store's pruned_uploads, under its mutex, where the retire
 * passes pick them up. The pass has to come before the first journal is opened.
 */
#include "core/transfer/journal/journal_scan.h"

#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/blocking/blocking.h"
#include "core/log/log.h"
#include "core/transfer/journal/journal_file_ops.h"
#include "core/transfer/journal/journal_store.h"

namespace qv::transfer {
namespace {

constexpr std::string_view kScanJournalTarget = "quorvane_core::transfer::journal";
constexpr std::string_view kScanQueueTarget = "quorvane_core::transfer::queue";

// Readable and Newer files are left as they are, TooLarge ones stay but give up their upload, and
// Unreadable ones are deleted.
enum class ScanRead { Readable, Newer, TooLarge, Unreadable };

struct ScanOutcome {
  ScanRead read = ScanRead::Unreadable;
  std::optional<JournalHeader> upload;  // of an unreadable journal that still names one
};

// Unlike the listing used for retiring, this returns every entry, because left-over temporaries
// must be found too.
std::expected<std::vector<std::filesystem::path>, IoError> list_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(IoError{ec, ec.message()});
  std::vector<std::filesystem::path> entries;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  return entries;
}

// The order matters: the newer-version test is asked only of text that did not parse, and it saves
// such a file from being deleted as Unreadable.
ScanOutcome scan_read(const std::filesystem::path& path) {
  auto text = read_journal_text(path);
  if (!text && text.error().failure == file::StoredFileFailure::TooLarge)
    return {ScanRead::TooLarge, salvage_oversized_journal(path)};
  // Any other read failure gives the default outcome, Unreadable with no upload to abort.
  if (!text) return {};
  if (parse_transfer_journal(*text)) return {ScanRead::Readable, std::nullopt};
  if (is_newer_journal(*text)) return {ScanRead::Newer, std::nullopt};
  return {ScanRead::Unreadable, salvage_journal_upload(*text)};
}

}  // namespace

boost::asio::awaitable<std::optional<JournalContents>> read_transfer_journal(std::filesystem::path path) {
  auto read = [path = std::move(path)]() -> std::expected<std::optional<JournalContents>, IoError> {
    return read_transfer_journal_file(path);
  };
  auto contents = co_await run_blocking(std::move(read));
  // A failed job and an unusable journal look the same to the caller: none.
  if (!contents) co_return std::nullopt;
  co_return std::move(*contents);
}

bool is_journal_temporary(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  constexpr std::string_view kSuffix = ".tmp";
  // The size test turns away a file called just ".tmp"; "a.jsonl.tmp" is cut to "a.jsonl" and
  // tested as a journal name.
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return false;
  return is_jsonl_file(std::filesystem::path(name.substr(0, name.size() - kSuffix.size())));
}

boost::asio::awaitable<std::uint64_t> prune_unreadable_journals(JournalStore& store) {
  // open_transfer_journal sets this flag as its first step. It is looked at only once, so no
  // transfer may start while the pass runs.
  if (store.opened.load()) {
    QV_INFO(kScanJournalTarget,
            "not pruning transfer journals: this run has already opened one, so a file that cannot be read here may "
            "be one it is mid-write on");
    co_return 0;
  }
  // Tasks are named locals: g++ 12 destroys some temporaries of a co_await expression twice.
  auto list = [dir = store.dir] { return list_directory(dir); };
  auto entries = co_await run_blocking(std::move(list));
  if (!entries) co_return 0;
  std::shared_ptr<JournalFileOps> ops = store.ops;
  std::uint64_t pruned = 0;
  for (const std::filesystem::path& entry : *entries) {
    auto remove = [ops, entry] { return ops->remove(entry); };
    if (is_journal_temporary(entry)) {
      // Journals are written to a temporary and then renamed, so a left-over one was never put in
      // place. It is not counted.
      co_await run_blocking(std::move(remove));
      continue;
    }
    if (!is_jsonl_file(entry)) continue;
    auto read = [entry]() -> std::expected<ScanOutcome, IoError> { return scan_read(entry); };
    auto outcome = co_await run_blocking(std::move(read));
    if (outcome && outcome->read == ScanRead::TooLarge) {
      // Kept for whoever can read it; the upload it names is given up all the same, as for
      // any journal this run cannot resume.
      QV_WARN(kScanJournalTarget, "a transfer journal was skipped for its size; kept",
              log::field("path", entry.string()),
              log::field("upload_id", outcome->upload ? *outcome->upload->upload_id : std::string("-")));
      if (outcome->upload) {
        // The lock covers the push alone and is gone before the next co_await.
        std::lock_guard lock(store.pruned_mutex);
        store.pruned_uploads.push_back(std::move(*outcome->upload));
      }
      continue;
    }
    if (outcome && outcome->read != ScanRead::Unreadable) continue;
    co_await run_blocking(std::move(remove));
    ++pruned;
    if (outcome && outcome->upload) {
      std::lock_guard lock(store.pruned_mutex);
      // The file is deleted by now, so this entry in memory is what lets a retire pass still abort
      // the upload.
      store.pruned_uploads.push_back(std::move(*outcome->upload));
    }
  }
  co_return pruned;
}

// Aborts nothing itself: the queued uploads wait in the store for retire_stale_journals or
// start_pending_aborts.
boost::asio::awaitable<void> prune_journals_at_start(JournalStore& store) {
  const std::uint64_t pruned = co_await prune_unreadable_journals(store);
  if (pruned > 0)
    QV_INFO(kScanQueueTarget, "retired transfer journals nothing could read", log::field("pruned", pruned));
}

}  // namespace qv::transfer
