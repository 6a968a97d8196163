/*
 * Builds the names of conflict copies and recognises them again. A series holds the stem, tag and
 * extension, and next_conflict_name turns it into one name per call and moves it on, so local
 * paths and remote keys go through their candidates in the same order. Recognition runs the other
 * way: it parses the stamp and number out of a name, rebuilds that candidate with the same
 * generator and compares the two. A change to the format therefore has to be made in both the
 * generator and the parser.
 */
#include "core/sync/actions/conflict_copy_names.h"

#include <sys/stat.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "base/async/runtime_thread.h"
#include "base/text/utf8.h"
#include "core/blocking/blocking.h"
#include "core/log/log.h"
#include "core/sync/scan/sync_names.h"
#include "core/transfer/journal/partial_file.h"
#include "core/transfer/local/destination_folder.h"

namespace qv::sync {
namespace {

constexpr std::string_view kConflictTarget = "quorvane_core::sync::conflicts";
constexpr std::size_t kMaxConflictNameBytes = 255;
constexpr std::size_t kMaxExtensionBytes = 16;
// The seconds of years -9999 and 9999 at their ends.
constexpr std::int64_t kFirstStampSecond = -377705116800;
constexpr std::int64_t kLastStampSecond = 253402300799;

// Rounds down where plain division rounds towards zero: -1 ms becomes second -1, the last second
// of 1969, and not second 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Milliseconds are dropped, so two copies of one file made within the same second share a stamp
// and differ only by their number.
std::string conflict_stamp(std::int64_t time_ms) {
  const std::int64_t seconds = floor_div(time_ms, 1000);
  if (seconds < kFirstStampSecond || seconds > kLastStampSecond) {
    QV_WARN(kConflictTarget, "a sync conflict was stamped from an implausible clock", log::field("at", time_ms));
    return "1970-01-01 000000";
  }
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> time{at - day};
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u %02ld%02ld%02ld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return out;
}

bool ordinary_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Checked before std::stoi and std::stoul, which would also take a leading sign or spaces and
// throw on text without digits.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The time a stamp "YYYY-MM-DD HHMMSS" stands for, in milliseconds since 1970.
std::optional<std::int64_t> stamp_time_ms(std::string_view stamp) {
  if (stamp.size() != 17 || stamp[4] != '-' || stamp[7] != '-' || stamp[10] != ' ') return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    const std::string_view digits = stamp.substr(at, length);
    if (!all_digits(digits)) return std::nullopt;
    return std::stoi(std::string(digits));
  };
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(13, 2),
             sec = number(15, 2);
  if (!y || !mo || !d || !h || !mi || !sec || *h > 23 || *mi > 59 || *sec > 59) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  // Digits in the right places are not enough: "2024-02-30 101500" gets this far and is refused
  // here.
  if (!date.ok()) return std::nullopt;
  const auto at = sys_days{date} + hours{*h} + minutes{*mi} + seconds{*sec};
  return duration_cast<milliseconds>(at.time_since_epoch()).count();
}

}  // namespace

// UTF-8 continuation bytes have the form 10xxxxxx, so the cut steps back until it stands before a
// character's first byte. "aé" is three bytes; with room for 2 the cut would split the "é", so the
// result is "a".
std::string_view cut_on_boundary(std::string_view text, std::size_t room) {
  if (text.size() <= room) return text;
  std::size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// For the file "a.txt" on the remote side, "a (conflict 2024-05-01 101500 remote)-3.txt" gives the
// stamp and, once the extension is taken off, "-3". Candidate 3 of that stamp's series is then
// built and compared, which checks the stem too, even one that was shortened to fit.
bool is_conflict_copy_name(std::string_view name, ConflictSide side, std::string_view candidate) {
  const std::string_view opening = " (conflict ";
  const std::string_view closing = side == ConflictSide::Local ? " local)" : " remote)";
  // The tag is found from its end: a stem may hold " (conflict " itself.
  for (std::size_t at = candidate.rfind(opening); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : candidate.rfind(opening, at - 1)) {
    const std::size_t stamp_at = at + opening.size();
    if (candidate.size() < stamp_at + 17 + closing.size()) continue;
    if (candidate.substr(stamp_at + 17, closing.size()) != closing) continue;
    const auto time_ms = stamp_time_ms(candidate.substr(stamp_at, 17));
    if (!time_ms) continue;
    ConflictNameSeries series = conflict_copy_name(name, side, *time_ms);
    // "-<n>" between the tag and the extension picks the candidate's number.
    std::string_view rest = candidate.substr(stamp_at + 17 + closing.size());
    if (!rest.ends_with(series.ext)) continue;
    rest.remove_suffix(series.ext.size());
    std::uint32_t n = 1;
    if (!rest.empty()) {
      // A dash and at most four digits cover numbers up to 1000 and keep std::stoul in range.
      // "-03" is refused because the generator writes no leading zeros.
      if (rest.front() != '-' || rest.size() > 5 || !all_digits(rest.substr(1)) || rest[1] == '0') continue;
      n = static_cast<std::uint32_t>(std::stoul(std::string(rest.substr(1))));
      // The first candidate carries no number, so "-1" is never a copy's name.
      if (n < 2 || n > series.last) continue;
    }
    series.next = n;
    if (next_conflict_name(series) == candidate) return true;
  }
  return false;
}

// "report.tar.gz" splits into "report.tar" and ".gz". A name with no dot, with its only dot in
// front, as in ".profile", or with nothing after the last dot stays whole in the stem, and the
// extension is empty.
ConflictNameSeries conflict_copy_name(std::string_view name, ConflictSide side, std::int64_t time_ms) {
  ConflictNameSeries series;
  series.tag = "(conflict " + conflict_stamp(time_ms) + (side == ConflictSide::Local ? " local)" : " remote)");
  series.stem = std::string(name);
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (!ordinary_name(last)) return series;
  const std::size_t dot_in_last = last.rfind('.');
  if (dot_in_last == std::string_view::npos || dot_in_last == 0) return series;
  const std::size_t dot = name.size() - last.size() + dot_in_last;
  const std::string_view after = name.substr(dot + 1);
  // The extension is never shortened, only the stem is. A long tail after a dot is therefore left
  // in the stem, where it can be cut.
  if (after.empty() || after.size() > kMaxExtensionBytes || !is_valid_utf8(after)) return series;
  series.stem = std::string(name.substr(0, dot));
  series.ext = std::string(name.substr(dot));
  return series;
}

std::optional<std::string> next_conflict_name(ConflictNameSeries& series) {
  if (series.exhausted || series.next > series.last) return std::nullopt;
  const std::uint32_t n = series.next;
  // Adding one to the largest value would wrap to 0 and start the series over, so the end is kept
  // in a flag instead.
  if (n == UINT32_MAX)
    series.exhausted = true;
  else
    ++series.next;
  const std::string suffix = n == 1 ? std::string() : "-" + std::to_string(n);
  std::string_view stem = series.stem;
  // A copy never lands among the names downloads keep for their partial files.
  if (transfer::is_partial_download_name(series.stem + series.ext) && stem.starts_with('.')) stem.remove_prefix(1);
  // The 1 is the space before the tag. With a 34-byte local tag, ".txt" and no number, 39 bytes
  // are fixed and the stem may have 216; "-2" lowers that to 214.
  const std::size_t fixed = suffix.size() + series.tag.size() + series.ext.size() + 1;
  // The sizes are unsigned, so the subtraction is made only when it cannot go below zero.
  const std::size_t room = fixed >= kMaxConflictNameBytes + 1 ? 0 : kMaxConflictNameBytes - fixed;
  if (!stem.empty()) stem = cut_on_boundary(stem, room);
  std::string name(stem);
  name += ' ';
  name += series.tag;
  name += suffix;
  name += series.ext;
  return name;
}

CoreError no_free_conflict_name_error(std::string target) {
  return CoreError::conflict(std::move(target),
                             "Sync could not find a free name for the conflict copy, so it left both files alone.");
}

namespace {

// The nearest entry on the way to `folder` that exists and is no folder; `folder` if none is.
std::filesystem::path file_in_the_way(const std::filesystem::path& folder) {
  // Climbs from the deepest folder towards the root. If "/a/f" is a file and the folder is
  // "/a/f/x", the look at "x" fails, and the next step up finds "f".
  for (std::filesystem::path at = folder; at.has_relative_path(); at = at.parent_path()) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return at;
  }
  return folder;
}

}  // namespace

std::expected<std::filesystem::path, CoreError> free_local_conflict_path_blocking(const std::filesystem::path& path,
                                                                                  ConflictSide side,
                                                                                  std::int64_t time_ms) {
  assert(!async::on_runtime_thread());
  const std::string name = path.filename().native();
  // The copy's name is built from this one, so a name that is not valid UTF-8 is refused before a
  // series is made.
  if (!ordinary_name(name) || !is_valid_utf8(name))
    return std::unexpected(CoreError::internal("That file name cannot be read on this system."));
  const std::filesystem::path folder = path.parent_path();
  ConflictNameSeries series = conflict_copy_name(name, side, time_ms);
  while (auto candidate = next_conflict_name(series)) {
    std::filesystem::path at = folder / *candidate;
    struct stat st {};
    // Anything that answers lstat takes the name, including a link whose target is gone. Nothing
    // is created here, so the returned path was free only at the moment of the look.
    if (::lstat(at.c_str(), &st) == 0) continue;
    if (errno == ENOENT) return at;
    // A file stands where the copy's folder would be: no candidate can ever be free, and the
    // file in the way is what the user must hear of.
    if (errno == ENOTDIR) return std::unexpected(transfer::file_where_folder_is_needed_error(file_in_the_way(folder)));
  }
  // Reached when every candidate was either taken or could not be looked at for some other reason,
  // such as a lack of permission.
  return std::unexpected(no_free_conflict_name_error(name));
}

boost::asio::awaitable<std::expected<std::filesystem::path, CoreError>> free_local_conflict_path(
    std::filesystem::path path, ConflictSide side, std::int64_t time_ms) {
  // The closure owns the path, because the search runs on another thread.
  auto find = [path = std::move(path), side, time_ms] {
    return free_local_conflict_path_blocking(path, side, time_ms);
  };
  auto found = co_await run_blocking_task(std::move(find));
  // The outer result tells whether the task ran at all; the inner one is the search's own answer.
  if (!found) co_return std::unexpected(CoreError::internal("background task failed"));
  co_return std::move(*found);
}

// "photos/a.jpg" gives the folder "photos" and a series for "a.jpg". Splitting first leaves the
// 255-byte limit to the last part of the key alone.
RemoteConflictNames remote_conflict_names(std::string_view key, std::int64_t time_ms) {
  const std::size_t slash = key.rfind('/');
  RemoteConflictNames names;
  if (slash != std::string_view::npos) names.folder = std::string(key.substr(0, slash));
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  names.series = conflict_copy_name(name, ConflictSide::Local, time_ms);
  return names;
}

// No request is made here, so a returned key may be taken; calling again with the same names gives
// the next one.
std::optional<std::string> next_remote_conflict_key(RemoteConflictNames& names) {
  auto name = next_conflict_name(names.series);
  if (!name || names.folder.empty()) return name;
  return names.folder + "/" + *name;
}

// The relative path is preferred because it tells apart copies of the same name in different
// folders. The file name alone is repaired into valid UTF-8, so it may differ from the name on
// disk.
std::string conflict_copy_path_for_log(const std::filesystem::path& folder, const std::filesystem::path& copy) {
  if (auto relative = relative_key_path(folder, copy)) return std::move(*relative);
  const std::string name = copy.filename().native();
  if (!ordinary_name(name)) return {};
  return repair_utf8(name);
}

}  // namespace qv::sync
