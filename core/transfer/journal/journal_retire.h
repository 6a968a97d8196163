// Retiring journals no transfer took up again: after 14 days their multipart upload is
// aborted or their partial download file removed, and the journal deleted.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/transfer/journal/journal_format.h"

namespace qv::s3 {
class S3Clients;
}

namespace qv::transfer {

struct JournalStore;

inline constexpr std::int64_t kStaleJournalAgeMs = 1'209'600'000;

struct ListedJournal {
  std::filesystem::path path;
  JournalHeader header;
};

// The readable journals of the store's directory, sorted by path.
boost::asio::awaitable<std::vector<ListedJournal>> list_journals(const JournalStore& store);
// The same for a journal directory.
boost::asio::awaitable<std::vector<ListedJournal>> list_journals_in(std::filesystem::path dir);

// Whether a journal created at `created_at` is past the age limit at `now_ms`.
bool journal_is_stale(std::int64_t created_at, std::int64_t now_ms);

// Aborts the multipart upload the header names, at its destination when the header has all
// three destination fields and at its source otherwise. True when the upload is gone.
boost::asio::awaitable<bool> abort_journal_upload(s3::S3Clients& clients, const JournalHeader& header);

// The journal store's hook for a replaced journal: its upload aborted through `clients`, while
// they still exist.
std::function<boost::asio::awaitable<void>(JournalHeader)> replaced_upload_aborter(
    std::weak_ptr<s3::S3Clients> clients);

// Gives up what the journal at `path` stands for (its multipart upload aborted, a download's
// partial file removed) and deletes it; an upload's journal stays while the abort fails. False
// then. The caller holds the journal's name.
boost::asio::awaitable<bool> retire_journal(JournalStore& store, s3::S3Clients& clients, std::filesystem::path path,
                                            JournalHeader header);

// The same for the saved journal of a row that ended without running (Skipped), unless a run
// of this process holds it.
boost::asio::awaitable<void> retire_finished_journal(JournalStore& store, s3::S3Clients& clients,
                                                     std::filesystem::path path);

// First gives up the uploads of journals the start-up pass deleted, then one pass over the
// journals at `now_ms` (milliseconds since the epoch). A journal a run of this process holds
// is left alone. An abort that fails (its account not connected yet, most often) stays
// pending: the stale journal stays, a pruned journal's upload stays in the store. Never
// fails; the log is its only trace.
boost::asio::awaitable<void> retire_stale_journals(JournalStore& store, s3::S3Clients& clients, std::int64_t now_ms);

// Once an account has connected: the same for the pending aborts that go through it, in the
// background on `executor`.
void start_pending_aborts(const boost::asio::any_io_executor& executor, std::shared_ptr<JournalStore> store,
                          std::shared_ptr<s3::S3Clients> clients, std::string account_context_id, std::int64_t now_ms);

}  // namespace qv::transfer
