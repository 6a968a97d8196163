// baseline.json read straight into its entries, token by token: a hundred thousand entries are
// read without building the JSON tree the general reader needs.
#include <array>
#include <limits>
#include <utility>

#include "base/json/pull_reader.h"
#include "core/sync/state/baseline.h"
#include "core/sync/state/baseline_members.h"

namespace qv::sync {
namespace {

using baseline_members::kEntry;
using baseline_members::kFile;
using baseline_members::kTarget;

// The position found here is both the case number in the switches below and the bit in `seen`.
// Reordering an array in baseline_members.h therefore means renumbering the cases and the
// required-member masks.
template <std::size_t N>
int member_index(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Known members by position, a bit each in `seen`: one given twice refuses the text.
bool first_time(unsigned& seen, int index) {
  const unsigned bit = 1u << index;
  if ((seen & bit) != 0) return false;
  seen |= bit;
  return true;
}

template <class T>
bool read_unsigned(json::PullReader& r, T& out) {
  json::IntegerToken n;
  if (!r.read_integer(n)) return false;
  // "-0" is an integer zero.
  if (n.negative && n.magnitude != 0) return r.fail();
  // The limit is that of the target type: as a 32-bit version, 4294967296 is refused where a plain
  // cast would make it 0.
  if (n.magnitude > std::numeric_limits<T>::max()) return r.fail();
  out = static_cast<T>(n.magnitude);
  return true;
}

bool read_signed(json::PullReader& r, std::int64_t& out) {
  json::IntegerToken n;
  if (!r.read_integer(n)) return false;
  // The two signs have different limits: 9223372036854775807 is the largest positive value taken,
  // while -9223372036854775808 is valid too. That one gets its own branch, as its magnitude does
  // not fit the signed type before negation.
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (!n.negative) {
    if (n.magnitude > kMax) return r.fail();
    out = static_cast<std::int64_t>(n.magnitude);
  } else {
    // The magnitude is at most 2^63 here.
    out = n.magnitude > kMax ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n.magnitude);
  }
  return true;
}

// Null and an absent member both end as an empty optional.
bool read_optional_signed(json::PullReader& r, std::optional<std::int64_t>& out) {
  out.reset();
  if (r.take_null()) return true;
  std::int64_t v = 0;
  if (!read_signed(r, v)) return false;
  out = v;
  return true;
}

bool read_optional_string(json::PullReader& r, std::optional<std::string>& out) {
  out.reset();
  if (r.take_null()) return true;
  return r.read_string(out.emplace());
}

// Walks the text once, filling file_ as members arrive. A step that returns false ends the whole
// read, so a partly filled file_ is never handed out. name_ and key_ are reused from member to
// member to spare allocations.
class BaselineTextReader {
 public:
  explicit BaselineTextReader(std::string_view text) : r_(text) {}

  // Callable only on an rvalue, as it moves file_ out and the reader cannot be used again.
  std::optional<BaselineFile> read() && {
    unsigned seen = 0;
    if (!r_.begin_object()) return std::nullopt;
    while (r_.next_member(name_)) {
      const int index = member_index(kFile, name_);
      if (index >= 0 && !first_time(seen, index)) return std::nullopt;
      bool ok = false;
      switch (index) {
        case 0:
          ok = read_unsigned(r_, file_.version);
          break;
        case 1:
          ok = r_.take_null() || read_target();
          break;
        case 2:
          ok = read_entries();
          break;
        default:
          ok = read_unknown(file_.extra);
          break;
      }
      if (!ok) return std::nullopt;
    }
    // The loop ends both at the closing brace and on a fault, and finish() tells them apart. Bit 0
    // is the version, the one member the file must have; the target and the entries may be absent.
    if (!r_.finish() || (seen & 1u) == 0) return std::nullopt;
    return std::move(file_);
  }

 private:
  bool read_unknown(JsonMembers& into) {
    std::string name = name_;
    json::Value value;
    if (!r_.read_value(value)) return false;
    // Assigning, not emplacing, makes the last value of a repeated unknown member win.
    into.insert_or_assign(std::move(name), std::move(value));
    return true;
  }

  bool read_target() {
    if (!r_.begin_object()) return false;
    BaselineTarget target;
    std::string folder;
    unsigned seen = 0;
    while (r_.next_member(name_)) {
      const int index = member_index(kTarget, name_);
      if (index < 0) {
        // Read to be judged, then dropped, as the target keeps no other member.
        json::Value ignored;
        if (!r_.read_value(ignored)) return false;
        continue;
      }
      if (!first_time(seen, index)) return r_.fail();
      // Listed in the order of kTarget, since the member's index picks the string to fill.
      std::string* out[] = {&target.account_context_id, &target.bucket, &target.prefix, &folder};
      if (!r_.read_string(*out[index])) return false;
    }
    // 0xF is the four bits of kTarget, so each of its members is required. Unknown members set no
    // bit and cannot stand in for one.
    if (r_.failed() || seen != 0xFu) return r_.fail();
    target.folder = std::filesystem::path(std::move(folder));
    file_.target = std::move(target);
    return true;
  }

  bool read_entries() {
    if (!r_.begin_object()) return false;
    BaselineEntries& entries = file_.entries;
    while (r_.next_member(key_)) {
      BaselineEntry entry;
      // read_entry overwrites name_ with the entry's own members, which is why the path is held in
      // key_.
      if (!read_entry(entry)) return false;
      // Saves write the paths in order; a repeated path keeps its last entry whole.
      if (entries.empty() || std::prev(entries.end())->first < key_) {
        // A path above the last one goes in at the end without a search. After "a" and "b", a "c"
        // takes this branch, while a second "a" takes the other and replaces the first.
        entries.emplace_hint(entries.end(), key_, std::move(entry));
      } else {
        entries.insert_or_assign(key_, std::move(entry));
      }
    }
    return !r_.failed();
  }

  bool read_entry(BaselineEntry& entry) {
    if (!r_.begin_object()) return false;
    unsigned seen = 0;
    while (r_.next_member(name_)) {
      const int index = member_index(kEntry, name_);
      if (index >= 0 && !first_time(seen, index)) return r_.fail();
      bool ok = false;
      switch (index) {
        case 0:
          ok = read_unsigned(r_, entry.local_size);
          break;
        case 1:
          ok = read_optional_signed(r_, entry.local_mtime_nanos);
          break;
        case 2:
          ok = read_optional_string(r_, entry.local_hash);
          break;
        case 3:
          ok = read_optional_string(r_, entry.remote_etag);
          break;
        case 4:
          ok = read_unsigned(r_, entry.remote_size);
          break;
        case 5:
          ok = read_signed(r_, entry.synced_at);
          break;
        // An unknown name has index -1 and lands here; it was not put through first_time, so it
        // may repeat.
        default:
          ok = read_unknown(entry.extra);
          break;
      }
      if (!ok) return false;
    }
    // Bits 0, 4 and 5 stand for localSize, remoteSize and syncedAt. An entry that gives only its
    // sizes has 17 of the 49 needed and refuses the text.
    constexpr unsigned kRequired = 1u << 0 | 1u << 4 | 1u << 5;
    if (r_.failed() || (seen & kRequired) != kRequired) return r_.fail();
    return true;
  }

  json::PullReader r_;
  BaselineFile file_;
  std::string name_;
  std::string key_;
};

}  // namespace

std::optional<BaselineFile> read_baseline_text(std::string_view text) {
  // The tree parser is given the same limit, so a text turned away here is judged against it again
  // there, with an error to show.
  if (text.size() > kMaxBaselineBytes) return std::nullopt;
  return BaselineTextReader(text).read();
}

}  // namespace qv::sync
