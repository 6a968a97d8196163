/*
 * Supplies common steps for credential providers: describing failures, reading trimmed settings,
 * parsing timestamps and loading small token files. Absent and blank settings give the same empty
 * result. Buffers that may hold secrets are wiped once the needed part has been copied. The
 * timestamp parser works by position: fixed date and time fields first, then an optional fraction,
 * then a mandatory zone that must end the text.
 */
#include "platform/aws/credentials_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>

#include "platform/aws/crypto.h"

namespace qv::aws {

// The code goes in front and the HTTP status behind, each only if present: "ExpiredToken: too old
// (HTTP status 400)".
std::string AwsFailureCause::describe() const {
  std::string text = failure_.message;
  if (failure_.code) text = *failure_.code + ": " + text;
  if (failure_.response) text += " (HTTP status " + std::to_string(failure_.response->status) + ")";
  return text;
}

CredentialsFailure credentials_failure(CredentialsFailure::Kind kind, std::string message,
                                       std::shared_ptr<const FailureCause> cause) {
  CredentialsFailure f;
  f.kind = kind;
  f.message = std::move(message);
  f.cause = std::move(cause);
  return f;
}

// Callers can tell a time-out from other errors by the kind, whether the request timed out as a
// whole or the connector did. The failure is moved into the cause last, after its fields have been
// read.
CredentialsFailure request_failure(std::string message, AwsFailure failure) {
  const auto kind =
      failure.failure_class == FailureClass::Timeout || (failure.failure_class == FailureClass::Dispatch &&
                                                         failure.connector_kind == http::ConnectorErrorKind::timeout)
          ? CredentialsFailure::Kind::ProviderTimedOut
          : CredentialsFailure::Kind::ProviderError;
  message += ": ";
  message += failure.code ? *failure.code + ": " + failure.message : failure.message;
  return credentials_failure(kind, std::move(message), std::make_shared<AwsFailureCause>(std::move(failure)));
}

namespace {

// Length of a white-space code point at the start (or, with `back`, the end) of text; 0 if none.
std::size_t space_at(std::string_view s, bool back) {
  // Returning 0 stops trim_space once the text is used up, and keeps front() and back() off an
  // empty view.
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(back ? s.back() : s.front());
  // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // The Unicode White_Space code points above ASCII, in UTF-8.
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  for (auto sp : kSpaces) {
    if (back ? s.ends_with(sp) : s.starts_with(sp)) return sp.size();
  }
  return 0;
}

}  // namespace

std::string quote_name(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Shortens the view without copying, so the result must not outlive the text passed in.
std::string_view trim_space(std::string_view text) {
  while (auto n = space_at(text, false)) text.remove_prefix(n);
  while (auto n = space_at(text, true)) text.remove_suffix(n);
  return text;
}

std::optional<std::string> profile_setting(const ConfigSection& profile, std::string_view key) {
  const std::string* v = profile.get(key);
  if (!v) return std::nullopt;
  auto t = trim_space(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Returns an owned copy, since the looked-up value is wiped before leaving.
std::optional<std::string> env_setting(const ProviderEnvironment& environment, std::string_view name) {
  if (!environment.env) return std::nullopt;
  auto v = environment.env(name);
  if (!v) return std::nullopt;
  auto t = trim_space(*v);
  if (t.empty()) {
    wipe(*v);
    return std::nullopt;
  }
  // t is a view into *v, so wiping first would copy erased bytes.
  std::string out(t);
  wipe(*v);
  return out;
}

namespace {

// Reads exactly n decimal digits at pos and fails if the text is too short, so callers need no
// bounds check of their own. On failure out may hold a partial number and must not be used.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> parse_iso8601(std::string_view s) {
  s = trim_space(s);
  int y, mo, d, h, mi, se;
  // The length test stands before the first direct index, s[4], because the checks run left to
  // right and positions up to 18 are read. Numeric ranges are checked further down.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  std::size_t pos = 19;
  std::chrono::nanoseconds frac{0};
  if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
    ++pos;
    // The first digit is worth 100,000,000 ns and each later one a tenth of that: ".25" gives
    // 200,000,000 + 50,000,000 ns.
    std::int64_t scale = 100000000, value = 0;
    const std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // After nine digits scale is 0, so further digits are consumed but dropped, which cuts the
      // fraction to whole nanoseconds.
      if (scale > 0) value += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    // A separator with no digit after it, as in "08:00:00.Z", is refused.
    if (pos == start) return std::nullopt;
    frac = std::chrono::nanoseconds(value);
  }
  std::chrono::minutes offset{0};
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // Tells "+02:00" from "+0200": the minutes start four characters after the sign with a colon
    // and three without, and the zone is 6 or 5 characters long.
    const bool colon = pos + 3 < s.size() && s[pos + 3] == ':';
    if (!digits(s, pos + 1, 2, oh) || !digits(s, pos + (colon ? 4 : 3), 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset = std::chrono::hours(oh) + std::chrono::minutes(om);
    if (s[pos] == '-') offset = -offset;
    pos += colon ? 6 : 5;
  } else {
    return std::nullopt;  // a time without a zone is ambiguous
  }
  // Anything left after the zone makes the whole text invalid.
  if (pos != s.size()) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(mo)),
                                        std::chrono::day(static_cast<unsigned>(d))};
  // ok() rejects dates that do not exist, such as 30 February. A leap second, 60, is let through
  // and the sum below carries it into the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) return std::nullopt;
  // The offset is subtracted to reach UTC: 10:00:00+02:00 becomes 08:00:00.
  auto tp =
      std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(se) - offset;
  // The fraction is added separately and truncated to the clock's own tick.
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(tp) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(frac);
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
  // Without O_NONBLOCK, opening a FIFO with no writer would block before its type could be
  // checked.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Only regular files pass; a directory or device is closed again and gives no result.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // An interrupted read has delivered nothing, so repeating it loses no data.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // The limit is enforced on bytes actually read, not on the size fstat reported, so a file that
    // grows during reading is still stopped.
    if (text.size() > max_bytes) {
      ok = false;
      break;
    }
  }
  close(fd);
  // Runs before the result is judged, so the buffer is wiped on both outcomes.
  wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buf), sizeof buf));
  if (!ok) {
    // The partial text may already contain secret bytes, so it is erased rather than just
    // released.
    wipe(text);
    return std::nullopt;
  }
  return text;
}

std::string expand_home(const std::string& path, const ProviderEnvironment& environment) {
  // "~" alone becomes the home folder and "~/a" a path below it; "~name/a" does not match and is
  // returned as it is.
  if ((path == "~" || path.starts_with("~/")) && environment.home && !environment.home->empty())
    return *environment.home + path.substr(1);
  return path;
}

}  // namespace qv::aws
