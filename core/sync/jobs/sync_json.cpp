/*
 * Writes jobs, statuses, log entries and events as JSON, and reads log lines back. The writers
 * append to one StreamWriter, so a status or an entry can stand alone or be nested in an event.
 * Reading tries up to three readers, cheapest first: a byte scanner for the exact form written
 * here, a streaming reader for other flat lines, and a whole-value reader for lines with nested
 * values. The enum name tables serve both directions, so names and values must stay in step.
 */
#include "core/sync/jobs/sync_json.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "base/json/decode.h"
#include "base/json/strict_reader.h"
#include "core/errors/core_error_json.h"
#include "core/transfer/grants/grants.h"

namespace qv::sync {
namespace {

// Each table follows the declaration order of its enum, because writers index it by value and
// readers turn the matching index back into the enum. Two names swapped here would still compile
// but change the meaning of stored text.
constexpr std::array<std::string_view, 3> kDirectionNames{"Upload", "Download", "TwoWay"};
constexpr std::array<std::string_view, 6> kStateNames{"Disabled",     "Idle",    "Scanning",
                                                      "Transferring", "Waiting", "Error"};
constexpr std::array<std::string_view, 4> kReasonNames{"AccountNotConnected", "AccountLocked", "FolderUnavailable",
                                                       "Backoff"};
constexpr std::array<std::string_view, 3> kLevelNames{"Info", "Warn", "Error"};
constexpr std::array<std::string_view, 12> kKindNames{"CycleStarted", "CycleFinished",  "CycleFailed", "Uploaded",
                                                      "Downloaded",   "Conflict",       "Skipped",     "NameCollision",
                                                      "Diverged",     "DeletedLocally", "Failed",      "Retrying"};

// The longest log line that is read; the page reader passes longer ones over.
constexpr std::size_t kMaxLogLineBytes = 65536;

// Matches the exact, case-sensitive name and casts its index to the enum. For a level given as
// "warn" the error is "unknown variant, expected one of `Info`, `Warn`, `Error`"; for a value that
// is not a string the first two words are absent.
template <class E, std::size_t N>
std::expected<E, json::ReadError> decode_name(const json::Value& value, const std::string& path,
                                              const std::array<std::string_view, N>& names) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == text) return static_cast<E>(i);
    }
  }
  std::string expected = "expected one of";
  for (std::size_t i = 0; i < N; ++i) {
    expected += i == 0 ? " `" : ", `";
    expected += names[i];
    expected += '`';
  }
  return std::unexpected(json::ReadError{path, value.is_string() ? "unknown variant, " + expected : expected});
}

// All six counts are required once the object is present; a partial one fails the line.
std::expected<SyncCycleCounts, json::ReadError> decode_counts(const json::Value& value, const std::string& path) {
  if (!value.is_object()) return std::unexpected(json::ReadError{path, "expected an object"});
  SyncCycleCounts counts;
  json::ObjectReader r(value, path);
  r.required("uploaded", counts.uploaded)
      .required("downloaded", counts.downloaded)
      .required("conflicts", counts.conflicts)
      .required("skipped", counts.skipped)
      .required("failed", counts.failed)
      .required("bytes", counts.bytes);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return counts;
}

}  // namespace

SyncLogLevel level_of(SyncLogKind kind) {
  switch (kind) {
    case SyncLogKind::CycleFailed:
    case SyncLogKind::Failed:
      return SyncLogLevel::Error;
    case SyncLogKind::Conflict:
    case SyncLogKind::Skipped:
    case SyncLogKind::NameCollision:
    case SyncLogKind::Diverged:
      return SyncLogLevel::Warn;
    // Info covers the cycle start and finish, uploads, downloads, local deletions and retries, as
    // well as any kind added without a case of its own.
    default:
      return SyncLogLevel::Info;
  }
}

// The value is used as an index without a range check, here and in the functions below, so it must
// be one of the declared enumerators.
std::string_view direction_name(SyncDirection direction) {
  return kDirectionNames[static_cast<std::size_t>(direction)];
}
std::string_view state_name(SyncJobState state) { return kStateNames[static_cast<std::size_t>(state)]; }
std::string_view waiting_reason_name(SyncWaitingReason reason) {
  return kReasonNames[static_cast<std::size_t>(reason)];
}
std::string_view level_name(SyncLogLevel level) { return kLevelNames[static_cast<std::size_t>(level)]; }
std::string_view kind_name(SyncLogKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

std::expected<SyncDirection, json::ReadError> decode_direction(const json::Value& value, const std::string& path) {
  return decode_name<SyncDirection>(value, path, kDirectionNames);
}

// Writes one complete object, so a caller may place it directly after key(), as event_json and
// sync_job_json do.
void append_status_json(json::StreamWriter& w, const SyncJobStatus& s) {
  w.begin_object()
      .member("jobId", s.job_id)
      .key("state")
      .enumeration(s.state, state_name)
      .key("waitingReason")
      .enumeration(s.waiting_reason, waiting_reason_name)
      .member("lastRunStartedAt", s.last_run_started_at)
      .member("lastRunFinishedAt", s.last_run_finished_at)
      .member("lastSuccessAt", s.last_success_at)
      .member("nextRunAt", s.next_run_at)
      .member("pending", s.pending)
      .member("inFlight", s.in_flight)
      .member("failedFiles", s.failed_files)
      .member("conflicts", s.conflicts)
      .key("lastError");
  // Supplies the value for the "lastError" key just written; nothing may be written between the
  // two.
  serialize_core_error(s.last_error, w);
  w.end_object();
}

void append_status_json(std::string& out, const SyncJobStatus& status) {
  json::StreamWriter w(out);
  append_status_json(w, status);
}

// The member order and the explicit nulls are what WrittenLineScanner matches byte for byte. If
// they change here without a change there, plain lines no longer match the scanner and fall to the
// slower readers.
void append_log_entry_json(json::StreamWriter& w, const SyncLogEntry& e) {
  w.begin_object()
      .member("seq", e.seq)
      .member("at", e.at)
      .member("jobId", e.job_id)
      .key("level")
      .enumeration(e.level, level_name)
      .key("kind")
      .enumeration(e.kind, kind_name)
      .member("path", e.path)
      .member("conflictPath", e.conflict_path)
      .member("bytes", e.bytes)
      .member("attempt", e.attempt)
      .member("nextRetryAt", e.next_retry_at)
      .key("error");
  serialize_core_error(e.error, w);
  // An entry without counts still writes the key with null, which the scanner expects at the end
  // of the line.
  w.key("counts");
  if (e.counts) {
    const SyncCycleCounts& c = *e.counts;
    w.begin_object()
        .member("uploaded", c.uploaded)
        .member("downloaded", c.downloaded)
        .member("conflicts", c.conflicts)
        .member("skipped", c.skipped)
        .member("failed", c.failed)
        .member("bytes", c.bytes)
        .end_object();
  } else {
    w.null();
  }
  w.end_object();
}

void append_log_entry_json(std::string& out, const SyncLogEntry& entry) {
  json::StreamWriter w(out);
  append_log_entry_json(w, entry);
}

std::string event_json(const SyncEvent& event) {
  std::string out;
  json::StreamWriter w(out);
  if (const auto* status = std::get_if<StatusChanged>(&event)) {
    w.begin_object().member("event", "StatusChanged").member("jobId", status->job_id).key("status");
    append_status_json(w, status->status);
  } else {
    // The variant has two alternatives, so once StatusChanged is ruled out this get finds a
    // LogAppended.
    const auto& log = std::get<LogAppended>(event);
    w.begin_object().member("event", "LogAppended").member("jobId", log.job_id).key("entry");
    append_log_entry_json(w, log.entry);
  }
  w.end_object();
  return out;
}

// Not the stored form of a job: the folder goes out as "folderPath", the live status is nested,
// and the kept unknown keys are left out.
std::string sync_job_json(const StoredJob& job, const SyncJobStatus& status) {
  std::string out;
  json::StreamWriter w(out);
  w.begin_object()
      .member("jobId", job.job_id)
      .member("accountContextId", job.account_context_id)
      .member("bucket", job.bucket)
      .member("prefix", job.prefix)
      .member("folderPath", transfer::path_text(job.folder))
      .key("direction")
      .enumeration(job.direction, direction_name)
      .member("intervalSecs", job.interval_secs)
      .member("enabled", job.enabled)
      .member("createdAt", job.created_at)
      .key("status");
  append_status_json(w, status);
  w.end_object();
  return out;
}

std::string sync_job_view_json(const SyncJobView& view) { return sync_job_json(view.job, view.status); }

namespace {

// The common line, whose members are all plain values, read straight into the entry as the
// parser goes; a line with a nested object or array (an error, counts, an unknown member) is
// left to the whole-value reader.
class LogLineReader {
 public:
  // Tells the caller what to do after a stop: Malformed refuses the line for good, Nested asks for
  // the whole-value reader.
  enum class Stop : std::uint8_t { None, Malformed, Nested };

  using number_integer_t = json::Value::number_integer_t;
  using number_unsigned_t = json::Value::number_unsigned_t;
  using number_float_t = json::Value::number_float_t;
  using string_t = json::Value::string_t;
  using binary_t = json::Value::binary_t;

  // The parser calls these handlers in text order. Those for plain values reduce what they get to
  // a kind with its number or text and pass it to value(), which stores it under the latest key.
  bool null() { return value(Kind::Null, 0, 0, nullptr); }
  // Booleans and fractions fit no known member, so Other is refused there but passed over under an
  // unknown key.
  bool boolean(bool) { return value(Kind::Other, 0, 0, nullptr); }
  // A non-negative number is filed as Unsigned, so the checks in value() need not care which
  // integer handler the parser chose.
  bool number_integer(number_integer_t v) {
    return v >= 0 ? value(Kind::Unsigned, static_cast<std::uint64_t>(v), v, nullptr)
                  : value(Kind::Negative, 0, v, nullptr);
  }
  bool number_unsigned(number_unsigned_t v) { return value(Kind::Unsigned, v, 0, nullptr); }
  bool number_float(number_float_t, const string_t&) { return value(Kind::Other, 0, 0, nullptr); }
  bool string(string_t& v) { return value(Kind::String, 0, 0, &v); }
  bool binary(binary_t&) { return fail(Stop::Malformed); }
  // The first object is the line itself; a second one opening inside it stops the parse.
  bool start_object(std::size_t) {
    if (depth_++ == 0) return true;
    return fail(Stop::Nested);
  }
  // A line that is itself an array can never be an entry, while an array inside the object may
  // belong to an unknown member and is left to the whole-value reader.
  bool start_array(std::size_t) { return fail(depth_ == 0 ? Stop::Malformed : Stop::Nested); }
  bool end_object() {
    --depth_;
    return true;
  }
  bool end_array() { return true; }
  // Picks the member that the next value belongs to and refuses a repeated key, known or not.
  bool key(string_t& name) {
    member_ = kUnknown;
    for (std::size_t i = 0; i < kMembers.size(); ++i) {
      if (kMembers[i] == name) member_ = i;
    }
    if (member_ == kUnknown) {
      if (std::ranges::find(unknown_, name) != unknown_.end()) return fail(Stop::Malformed);
      // Kept only to notice a repeat; the value of an unknown member is ignored.
      unknown_.push_back(name);
      return true;
    }
    // Each known member has the bit of its index: "at" is index 1, so it sets 0b10, and a second
    // "at" finds that bit set and makes the line malformed.
    if (seen_ & (1u << member_)) return fail(Stop::Malformed);
    seen_ |= 1u << member_;
    return true;
  }
  // Called for broken syntax. A handler that returns false ends the parse without coming here, so
  // a Nested stop is not overwritten by Malformed.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return fail(Stop::Malformed);
  }

  Stop stop() const { return stop_; }
  // The entry, once the whole line was read: none when a required member is missing.
  std::optional<SyncLogEntry> entry() && {
    constexpr unsigned kRequired = 0b11111;  // seq, at, jobId, level, kind
    // Bits 0 to 4 must all be set. A line lacking "kind" leaves 0b01111 and gives none, even
    // though its syntax was good.
    if ((seen_ & kRequired) != kRequired) return std::nullopt;
    return std::move(entry_);
  }

 private:
  enum class Kind : std::uint8_t { Null, Unsigned, Negative, String, Other };
  // The index serves as the case number in value(), the bit in seen_ and the line between required
  // (0 to 4) and optional (5 and up). Reordering the names means changing all of these together.
  static constexpr std::array<std::string_view, 12> kMembers{"seq",     "at",          "jobId",        "level",
                                                             "kind",    "path",        "conflictPath", "bytes",
                                                             "attempt", "nextRetryAt", "error",        "counts"};
  static constexpr std::size_t kUnknown = kMembers.size();

  // Returning false from a handler is what makes the parser stop, so callers return this result
  // directly.
  bool fail(Stop why) {
    stop_ = why;
    return false;
  }

  template <class E, std::size_t N>
  bool set_name(E& out, const std::string& text, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == text) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return fail(Stop::Malformed);
  }

  // A signed 64-bit value, from either integer form.
  static bool as_signed(Kind kind, std::uint64_t u, std::int64_t s, std::int64_t& out) {
    if (kind == Kind::Negative) {
      out = s;
      return true;
    }
    // The largest accepted value is 9223372036854775807; one more would not fit and is refused
    // rather than wrapped.
    if (kind != Kind::Unsigned || u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }

  bool value(Kind kind, std::uint64_t u, std::int64_t s, string_t* text) {
    if (depth_ != 1) return fail(Stop::Malformed);  // a plain value as the whole line
    // Only plain values get this far, so an unknown member needs nothing more than to be skipped.
    if (member_ == kUnknown) return true;
    // The members from "path" on are optional: null leaves them absent.
    if (kind == Kind::Null) return member_ >= 5 || fail(Stop::Malformed);
    switch (member_) {
      case 0:
        // A negative or fractional sequence number is refused, not converted.
        if (kind != Kind::Unsigned) return fail(Stop::Malformed);
        entry_.seq = u;
        return true;
      case 1:
        return as_signed(kind, u, s, entry_.at) || fail(Stop::Malformed);
      case 2:
        if (kind != Kind::String) return fail(Stop::Malformed);
        // Takes over the parser's string rather than copying it; the text is not needed again
        // after this call.
        entry_.job_id = std::move(*text);
        return true;
      case 3:
        return kind == Kind::String ? set_name(entry_.level, *text, kLevelNames) : fail(Stop::Malformed);
      case 4:
        return kind == Kind::String ? set_name(entry_.kind, *text, kKindNames) : fail(Stop::Malformed);
      case 5:
      case 6:
        if (kind != Kind::String) return fail(Stop::Malformed);
        (member_ == 5 ? entry_.path : entry_.conflict_path) = std::move(*text);
        return true;
      case 7:
        if (kind != Kind::Unsigned) return fail(Stop::Malformed);
        entry_.bytes = u;
        return true;
      case 8:
        // The value arrives as 64 bits and is checked before narrowing: 4294967295 fits,
        // 4294967296 makes the line malformed.
        if (kind != Kind::Unsigned || u > std::numeric_limits<std::uint32_t>::max()) return fail(Stop::Malformed);
        entry_.attempt = static_cast<std::uint32_t>(u);
        return true;
      case 9: {
        // Goes through a local so that the optional is set only after the range check passes.
        std::int64_t at = 0;
        if (!as_signed(kind, u, s, at)) return fail(Stop::Malformed);
        entry_.next_retry_at = at;
        return true;
      }
      default:
        return fail(Stop::Malformed);  // an error or counts that is not an object
    }
  }

  SyncLogEntry entry_;
  // One bit for each index in kMembers, set when its key is read, whatever the value turns out to
  // be.
  unsigned seen_ = 0;
  // The member that the latest key named; value() relies on key() having set it first.
  std::size_t member_ = kUnknown;
  // 0 before the line's object opens and 1 directly inside it, the only depth at which value()
  // accepts anything.
  int depth_ = 0;
  std::vector<std::string> unknown_;
  Stop stop_ = Stop::None;
};

// Any line: the whole value is read, then decoded.
std::optional<SyncLogEntry> parse_log_line_whole(std::string_view line) {
  auto parsed = json::parse_strict(line, json::ParseOptions{kMaxLogLineBytes});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  SyncLogEntry e;
  json::ObjectReader r(*parsed);
  r.required("seq", e.seq)
      .required("at", e.at)
      .required("jobId", e.job_id)
      .required("level", e.level,
                [](const json::Value& v, const std::string& p) { return decode_name<SyncLogLevel>(v, p, kLevelNames); })
      .required("kind", e.kind,
                [](const json::Value& v, const std::string& p) { return decode_name<SyncLogKind>(v, p, kKindNames); })
      .optional("path", e.path)
      .optional("conflictPath", e.conflict_path)
      .optional("bytes", e.bytes)
      .optional("attempt", e.attempt)
      .optional("nextRetryAt", e.next_retry_at)
      .optional("counts", e.counts, decode_counts);
  // A missing required member or a value of the wrong type in any of the reads above ends here.
  if (!r.finish()) return std::nullopt;
  // A missing error and a null one both leave the entry without an error; one that is present but
  // does not decode refuses the whole line.
  if (const json::Value* error = r.member("error"); error != nullptr && !error->is_null()) {
    auto decoded = deserialize_core_error(*error, "error");
    if (!decoded) return std::nullopt;
    e.error = std::move(*decoded);
  }
  return e;
}

// The form this program writes for a line without an error or counts, read byte by byte with
// no parser. It answers none for anything else (escapes, text beyond ASCII, other key orders,
// white space, nested values), which the reader above then decides on.
class WrittenLineScanner {
 public:
  explicit WrittenLineScanner(std::string_view line) : s_(line) {}

  // The chain runs left to right, each step moving i_ past what it matched, and the first mismatch
  // ends it. The entry is local, so a half-filled one is dropped. The final comparison refuses
  // text after the closing brace.
  std::optional<SyncLogEntry> scan() {
    SyncLogEntry e;
    std::string level, kind;
    if (!(lit("{\"seq\":") && unsigned_number(e.seq) && lit(",\"at\":") && signed_number(e.at) && lit(",\"jobId\":") &&
          text(e.job_id) && lit(",\"level\":") && text(level) && lit(",\"kind\":") && text(kind) && lit(",\"path\":") &&
          optional_text(e.path) && lit(",\"conflictPath\":") && optional_text(e.conflict_path) && lit(",\"bytes\":") &&
          optional_unsigned(e.bytes) && lit(",\"attempt\":") && optional_attempt(e.attempt) &&
          lit(",\"nextRetryAt\":") && optional_signed(e.next_retry_at) && lit(",\"error\":null,\"counts\":null}") &&
          i_ == s_.size())) {
      return std::nullopt;
    }
    // Looked up only after the whole shape has matched. An unknown name answers none here too, and
    // the streaming reader then refuses it as malformed.
    if (!named(e.level, level, kLevelNames) || !named(e.kind, kind, kKindNames)) return std::nullopt;
    return e;
  }

 private:
  // Moves forward only on a full match, so a failed try, such as null() before a number, leaves
  // the position where it was. Near the end substr gives a shorter piece, which simply does not
  // match.
  bool lit(std::string_view t) {
    if (s_.substr(i_, t.size()) != t) return false;
    i_ += t.size();
    return true;
  }
  bool null() { return lit("null"); }
  bool digits(std::uint64_t& out) {
    const std::size_t start = i_;
    out = 0;
    while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') {
      const auto d = static_cast<std::uint64_t>(s_[i_] - '0');
      // Tests before multiplying, so the sum cannot wrap. With 1844674407370955161 read so far, a
      // next digit 5 gives the largest 64-bit value and passes, while 6 is refused.
      if (out > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
      out = out * 10 + d;
      ++i_;
    }
    // JSON has no leading zeros.
    return i_ > start && !(s_[start] == '0' && i_ - start > 1);
  }
  bool unsigned_number(std::uint64_t& out) { return digits(out); }
  bool signed_number(std::int64_t& out) {
    const bool negative = lit("-");
    std::uint64_t magnitude = 0;
    if (!digits(magnitude)) return false;
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative side reaches one further: -9223372036854775808 is accepted, the same magnitude
    // without the sign is not.
    if (magnitude > kMax + (negative ? 1 : 0)) return false;
    // Negates while still unsigned, where wrapping is defined. For -5, 0 - 5 wraps to 2^64 - 5,
    // which converts to -5; negating a signed value would overflow at the lowest number.
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }
  bool text(std::string& out) {
    if (!lit("\"")) return false;
    const std::size_t start = i_;
    while (i_ < s_.size() && s_[i_] != '"') {
      const auto c = static_cast<unsigned char>(s_[i_]);
      // With control bytes, non-ASCII bytes and backslashes turned away, the bytes between the
      // quotes are the value itself, with no decoding to do.
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
      ++i_;
    }
    // The text ran out before a closing quote.
    if (i_ == s_.size()) return false;
    out.assign(s_.substr(start, i_ - start));
    ++i_;
    return true;
  }
  bool optional_text(std::optional<std::string>& out) {
    // Leaves the optional absent. A string whose content is null starts with a quote, so it is not
    // mistaken for this.
    if (null()) return true;
    std::string value;
    if (!text(value)) return false;
    out = std::move(value);
    return true;
  }
  bool optional_unsigned(std::optional<std::uint64_t>& out) {
    if (null()) return true;
    std::uint64_t value = 0;
    if (!digits(value)) return false;
    out = value;
    return true;
  }
  bool optional_attempt(std::optional<std::uint32_t>& out) {
    if (null()) return true;
    std::uint64_t value = 0;
    if (!digits(value) || value > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
  }
  bool optional_signed(std::optional<std::int64_t>& out) {
    if (null()) return true;
    std::int64_t value = 0;
    if (!signed_number(value)) return false;
    out = value;
    return true;
  }
  template <class E, std::size_t N>
  static bool named(E& out, const std::string& text, const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      if (names[i] == text) {
        out = static_cast<E>(i);
        return true;
      }
    }
    return false;
  }

  std::string_view s_;
  // The next byte to read; it never passes the end of s_, which keeps the substr call in lit()
  // within range.
  std::size_t i_ = 0;
};

}  // namespace

// Gives the entry or none and does not say why a line failed. An answer from the scanner is final;
// its refusal only means that the next reader decides.
std::optional<SyncLogEntry> parse_sync_log_line(std::string_view line) {
  // The JSON parser takes a zero byte for the end of its input, so anything after one would go
  // unnoticed; such lines are refused first.
  if (line.size() > kMaxLogLineBytes || line.find('\0') != std::string_view::npos) return std::nullopt;
  if (auto written = WrittenLineScanner(line).scan()) return written;
  LogLineReader reader;
  bool parsed = false;
  try {
    parsed = json::Value::sax_parse(line, &reader, nlohmann::detail::input_format_t::json, /*strict=*/true,
                                    /*ignore_comments=*/false);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Must come before the test of parsed, since a Nested stop also makes sax_parse return false and
  // the line would be lost. The whole-value reader starts again from the full text, so the partly
  // filled entry is not used.
  if (reader.stop() == LogLineReader::Stop::Nested) return parse_log_line_whole(line);
  if (!parsed) return std::nullopt;
  return std::move(reader).entry();
}

}  // namespace qv::sync
