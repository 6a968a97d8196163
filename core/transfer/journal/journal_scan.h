// Reading journals asynchronously, and the start-up pass that deletes the ones nothing can read.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/transfer/journal/journal_format.h"

namespace qv::transfer {

struct JournalStore;

// The journal at `path`, or none when it is not a usable one. Reads on the blocking pool.
boost::asio::awaitable<std::optional<JournalContents>> read_transfer_journal(std::filesystem::path path);

// A journal's rewrite file: "<name>.jsonl.tmp" with a name before the first dot.
bool is_journal_temporary(const std::filesystem::path& path);

// Deletes every journal nothing can read and every left-over rewrite file; journals of a
// newer format version stay for a newer program; one over the reader's bound stays, reported,
// while the upload its first line names is queued for abort like a deleted journal's. Skipped (0) once this run opened
// a journal. The number of unreadable journals found.
boost::asio::awaitable<std::uint64_t> prune_unreadable_journals(JournalStore& store);

// The start-up step: the pass above, its count logged when not zero.
boost::asio::awaitable<void> prune_journals_at_start(JournalStore& store);

}  // namespace qv::transfer
