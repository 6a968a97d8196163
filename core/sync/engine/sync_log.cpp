/*
 * Reads, numbers, appends and rotates a sync job's line-based log. open_sync_log recovers the next
 * number and the file length into a handle; number_sync_log_entry then uses only the number, and
 * append_sync_log_lines only the path and length, which lets the two halves run in different
 * places. Appending rotates first when the new lines would pass the limit, and repairs the line
 * boundary after an interrupted write. Page reads need no handle: they parse the file afresh and
 * tolerate damaged lines.
 */
#include "core/sync/engine/sync_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <limits>

#include "base/async/runtime_thread.h"
#include "base/file/stored_file.h"
#include "base/file/unique_fd.h"
#include "base/numeric/saturating.h"
#include "base/text/utf8.h"
#include "core/log/log.h"
#include "core/store/file_io.h"
#include "core/sync/jobs/sync_json.h"
#include "core/transfer/grants/grants.h"

namespace qv::sync {
namespace {

constexpr std::string_view kLogTarget = "quorvane_core::sync::log";
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();
// Larger than kLogRotateAbove, so a log that has stayed within that limit is read whole for a
// page.
constexpr std::size_t kPageReadCap = 3145728;
// Longer lines are passed over unparsed and are not counted among the skipped ones.
constexpr std::size_t kPageLineCap = 65536;

// write() may take only part of the buffer, so the loop drops what was taken and goes on; a zero
// result is an error, or the loop might never end. On failure some bytes may already be in the
// file, which ends_inside_a_line detects at the next append.
std::expected<void, IoError> write_all_to(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::from_errno(errno));
    }
    if (n == 0)
      return std::unexpected(IoError{std::make_error_code(std::errc::io_error), "failed to write whole buffer"});
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void warn_append(const IoError& error, const std::filesystem::path& path) {
  QV_WARN(kLogTarget, "could not append to a sync job's log", log::display("err", error.text),
          log::field("path", transfer::path_text(path)));
}

// Whether the file's last byte is something other than a line feed: a line cut short by a
// crash or a full disk, which the next line must not run on from.
bool ends_inside_a_line(int fd) {
  struct stat st {};
  // An empty file has no last byte to read, and the offset below would be -1.
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return false;
  char last = '\n';
  for (;;) {
    const ssize_t n = ::pread(fd, &last, 1, st.st_size - 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1 && last != '\n';
  }
}

// The newest `limit` bytes from a line start; a missing file is an empty one.
std::expected<file::StoredFilePart, IoError> read_tail(const std::filesystem::path& path, std::size_t limit) {
  auto part = file::read_stored_file_part(path, limit, file::Window::Tail);
  if (!part) {
    if (part.error().failure == file::StoredFileFailure::Missing) return file::StoredFilePart{};
    return std::unexpected(io_error_of(part.error()));
  }
  if (!part->whole) {
    // A partial read may begin in the middle of a line, so everything through the first line feed
    // goes. If there is none, the window lies inside one long line and nothing is kept.
    const std::size_t newline = part->bytes.find('\n');
    part->bytes.erase(0, newline == std::string::npos ? part->bytes.size() : newline + 1);
  }
  return std::move(*part);
}

// Replaces the file with its newest whole lines, at most kLogKeptOnRotation bytes. It has to run
// before the append opens the path, so that the descriptor refers to the new file.
std::expected<void, IoError> rotate(SyncLog& log) {
  auto tail = read_log_tail(log.path, kLogKeptOnRotation);
  if (!tail) return std::unexpected(std::move(tail.error()));
  std::filesystem::path temp = log.path.parent_path() / "log.jsonl.new";
  if (auto written = write_file_atomically(log.path, temp, *tail); !written) return written;
  log.size = tail->size();
  QV_DEBUG(kLogTarget, "rotated a sync job's log", log::field("job_id", log.job_id), log::field("bytes", tail->size()));
  return {};
}

}  // namespace

std::expected<std::string, IoError> read_log_tail(const std::filesystem::path& path, std::size_t limit) {
  auto tail = read_tail(path, limit);
  if (!tail) return std::unexpected(std::move(tail.error()));
  return std::move(tail->bytes);
}

SyncLog open_sync_log(std::string job_id, const std::filesystem::path& job_dir) {
  assert(!async::on_runtime_thread());
  SyncLog log;
  log.job_id = std::move(job_id);
  log.path = job_dir / "log.jsonl";
  auto tail = read_tail(log.path, kLogOpenTail);
  // An unreadable log leaves the handle at its defaults: next number 1 and size 0.
  if (!tail) return log;
  log.size = tail->file_size;
  // The views below point into this string, so it must outlive the loop. Damaged bytes are
  // repaired first, which gives a line holding them a chance to parse.
  const std::string text = is_valid_utf8(tail->bytes) ? std::move(tail->bytes) : repair_utf8(tail->bytes);
  std::string_view rest = text;
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  // Walks back from the end and stops at the first line that parses. If the file ends with entry
  // 41 and then half a line, the half fails, 41 parses and numbering goes on at 42.
  while (true) {
    const std::size_t cut = rest.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto entry = parse_sync_log_line(line)) {
      // Stays at the maximum instead of wrapping to 0, which would sort new entries below all
      // older ones.
      log.next_seq = entry->seq == kMaxU64 ? kMaxU64 : entry->seq + 1;
      return log;
    }
    if (cut == std::string_view::npos) break;
    rest = rest.substr(0, cut);
  }
  log.next_seq = 1;
  return log;
}

// Overwrites whatever seq and job_id the caller had set. The number is used up even if the line is
// never written, and at the maximum it repeats.
std::string number_sync_log_entry(SyncLog& log, SyncLogEntry& entry) {
  entry.seq = log.next_seq;
  if (log.next_seq != kMaxU64) ++log.next_seq;
  entry.job_id = log.job_id;
  std::string line;
  line.reserve(128);
  append_log_entry_json(line, entry);
  line += '\n';
  return line;
}

void append_sync_log_lines(SyncLog& log, std::string lines) {
  assert(!async::on_runtime_thread());
  if (lines.empty()) return;
  // With a size of 2097000, 200 more bytes make 2097200, above 2097152, so the file is first cut
  // to at most 1048576 bytes. A sum of exactly 2097152 does not rotate. If rotation fails, these
  // lines are dropped with a warning.
  if (numeric::saturating_add(log.size, lines.size()) > kLogRotateAbove) {
    if (auto rotated = rotate(log); !rotated) {
      warn_append(rotated.error(), log.path);
      return;
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(log.path.parent_path(), ec);
  if (ec) {
    warn_append(IoError{ec, ec.message()}, log.path);
    return;
  }
  // Never through a link, and nothing but a regular file: a FIFO there must not stall the run.
  file::UniqueFd fd(
      ::open(log.path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (fd.get() < 0) {
    warn_append(IoError::from_errno(errno), log.path);
    return;
  }
  // A FIFO can be opened without waiting, so the type is checked on the open descriptor before its
  // mode is changed or a byte is written.
  if (struct stat st{}; ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    warn_append(IoError{std::make_error_code(std::errc::invalid_argument), "not a regular file"}, log.path);
    return;
  }
  (void)::fchmod(fd.get(), 0600);
  // The added line feed closes the broken line, so only that one stays unreadable and the first
  // new entry parses. It is part of the length added to log.size below.
  if (ends_inside_a_line(fd.get())) lines.insert(lines.begin(), '\n');
  if (auto written = write_all_to(fd.get(), lines); !written) {
    warn_append(written.error(), log.path);
    return;
  }
  log.size = numeric::saturating_add(log.size, lines.size());
}

SyncLogEntry append_sync_log(SyncLog& log, SyncLogEntry entry) {
  std::string line = number_sync_log_entry(log, entry);
  append_sync_log_lines(log, std::move(line));
  return entry;
}

std::vector<SyncLogEntry> read_sync_log_page(const std::filesystem::path& job_dir,
                                             std::optional<std::uint64_t> before_seq, std::uint32_t limit) {
  assert(!async::on_runtime_thread());
  const std::filesystem::path path = job_dir / "log.jsonl";
  // Only the best `limit` entries so far are held (highest number first, then file order),
  // with the worst of them on top of the heap, so a full log never holds every entry at once.
  struct Ranked {
    SyncLogEntry entry;
    // Position among the entries that passed the filter; it puts the earlier one first when two
    // share a number.
    std::size_t index;
  };
  auto better = [](const Ranked& a, const Ranked& b) {
    return a.entry.seq != b.entry.seq ? a.entry.seq > b.entry.seq : a.index < b.index;
  };
  std::vector<Ranked> best;
  // Capped so that a huge limit does not reserve memory for entries that may not exist.
  best.reserve(std::min<std::size_t>(limit, 1024));
  std::size_t index = 0;
  std::vector<SyncLogEntry> page;
  auto text = read_tail(path, kPageReadCap);
  if (!text) {
    QV_WARN(kLogTarget, "cannot read a sync job's log", log::display("err", text.error().text),
            log::field("path", transfer::path_text(path)));
    return page;
  }
  std::size_t skipped = 0;
  auto take_line = [&](std::string_view line) {
    if (line.empty() || line.size() > kPageLineCap) return;
    if (auto entry = parse_sync_log_line(line)) {
      // The bound is exclusive: with before_seq 10, entry 9 is the highest that can be taken.
      // Entries left out here do not count as skipped.
      if (before_seq && entry->seq >= *before_seq) return;
      Ranked ranked{std::move(*entry), index++};
      // With limit 2 and entries 1, 2, 3, the heap fills with 1 and 2, then 3 beats the front, 1,
      // and replaces it, giving the page 3, 2. The test for limit 0 below keeps front() from being
      // called on an empty heap.
      if (best.size() < limit) {
        best.push_back(std::move(ranked));
        std::ranges::push_heap(best, better);
      } else if (limit != 0 && better(ranked, best.front())) {
        std::ranges::pop_heap(best, better);
        best.back() = std::move(ranked);
        std::ranges::push_heap(best, better);
      }
    } else {
      ++skipped;
    }
  };
  std::string_view rest = text->bytes;
  while (!rest.empty()) {
    const std::size_t cut = rest.find('\n');
    take_line(rest.substr(0, cut));
    // A last line without a line feed has still been tried above.
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  if (skipped != 0) {
    QV_WARN(kLogTarget, "skipped unreadable lines in a sync job's log", log::field("skipped", skipped),
            log::field("path", transfer::path_text(path)));
  }
  // Sorting by this comparison puts the best entry first, so the highest number leads the page.
  std::ranges::sort_heap(best, better);
  page.reserve(best.size());
  for (Ranked& ranked : best) page.push_back(std::move(ranked.entry));
  return page;
}

}  // namespace qv::sync
