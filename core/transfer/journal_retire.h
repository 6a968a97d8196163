// Retiring journals no transfer took up again: after 14 days their multipart upload is
// aborted or their partial download file removed, and the journal deleted.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/transfer/journal_format.h"

namespace qv::browse {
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

// Whether a journal created at `created_at` is past the age limit at `now_ms`.
bool journal_is_stale(std::int64_t created_at, std::int64_t now_ms);

// Aborts the multipart upload the header names, at its destination when the header has all
// three destination fields and at its source otherwise. True when the upload is gone.
boost::asio::awaitable<bool> abort_journal_upload(browse::S3Clients& clients, const JournalHeader& header);

// The journal store's hook for a replaced journal: its upload aborted through `clients`, while
// they still exist.
std::function<boost::asio::awaitable<void>(JournalHeader)> replaced_upload_aborter(
    std::weak_ptr<browse::S3Clients> clients);

// First gives up the uploads of journals the start-up pass deleted, then one pass over the
// journals at `now_ms` (milliseconds since the epoch). A journal a run of this process holds
// is left alone. Never fails; the log is its only trace.
boost::asio::awaitable<void> retire_stale_journals(JournalStore& store, browse::S3Clients& clients,
                                                   std::int64_t now_ms);

}  // namespace qv::transfer
