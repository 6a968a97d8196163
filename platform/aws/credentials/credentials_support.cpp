/*
 * Supplies the steps that credential providers have in common: building failures, reading trimmed
 * settings, parsing times and loading small token files. Blank settings are treated as unset, so
 * callers test just one condition. Text that may hold a secret is copied out first and its source
 * buffer wiped afterwards, an order that matters because trimmed views point into that buffer. The
 * functions keep no state between calls.
 */
#include "platform/aws/credentials/credentials_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>

#include "base/secure/wipe.h"
#include "base/time/rfc3339.h"

namespace qv::aws {

// Gives "code: message (HTTP status n)", for example "AccessDenied: not allowed (HTTP status
// 403)"; the code and the status are left out when the failure has none.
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

// The kind and the text are both taken from failure before it is moved into the cause at the end;
// moving it earlier would leave them reading an emptied object. A dispatch failure counts as a
// time-out only if the connector itself reported one.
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
  // front() and back() are undefined on an empty view, and the 0 returned here also ends the loops
  // in trim_space.
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(back ? s.back() : s.front());
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // The Unicode White_Space code points above ASCII, in UTF-8.
  static constexpr std::string_view kSpaces[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  // Each entry begins with a UTF-8 lead byte, so in valid text a match at the end cannot be the
  // tail of some other character.
  for (auto sp : kSpaces) {
    if (back ? s.ends_with(sp) : s.starts_with(sp)) return sp.size();
  }
  return 0;
}

}  // namespace

std::string quote_name(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The result is a view into the caller's text and is valid only as long as that text is. Text of
// nothing but white space gives an empty view.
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

// An environment without a lookup function behaves as if no variable were set.
std::optional<std::string> env_setting(const ProviderEnvironment& environment, std::string_view name) {
  if (!environment.env) return std::nullopt;
  auto v = environment.env(name);
  if (!v) return std::nullopt;
  auto t = trim_space(*v);
  if (t.empty()) {
    secure::wipe(*v);
    return std::nullopt;
  }
  // The copy must come before the wipe, because t still points into *v.
  std::string out(t);
  secure::wipe(*v);
  return out;
}

std::optional<std::chrono::system_clock::time_point> parse_iso8601(std::string_view s) {
  // Credential sources write these in many hands: any offset, "+0200", a space or a comma.
  constexpr datetime::Rfc3339Options kAnyHand{.offsets = datetime::Rfc3339Options::Offsets::ExtendedOrBasic,
                                              .lower_case = true,
                                              .space_separator = true,
                                              .comma_fraction = true,
                                              .leap_second = true};
  // Surrounding white space is removed first, since the parser is given the timestamp alone.
  auto time = datetime::parse_rfc3339(trim_space(s), kAnyHand);
  if (!time) return std::nullopt;
  return datetime::to_system_time(*time);
}

std::optional<std::string> read_small_file(const std::string& path, std::size_t max_bytes) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the file type check below
  // then rejects it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the file examined is the one that is
  // read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data arrived, so it is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Tested after the append, so a file of exactly max_bytes is accepted and one byte more is
    // refused. The text overshoots the limit by at most one buffer.
    if (text.size() > max_bytes) {
      ok = false;
      break;
    }
  }
  close(fd);
  // The stack buffer may still hold part of a token, so it is wiped on success and failure alike.
  secure::wipe(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buf), sizeof buf));
  if (!ok) {
    secure::wipe(text);
    return std::nullopt;
  }
  return text;
}

std::string expand_home(const std::string& path, const ProviderEnvironment& environment) {
  // With home "/home/u", "~/token" becomes "/home/u/token", as substr(1) keeps the slash.
  // "~other/token" is left alone, and so is any path when no home is known.
  if ((path == "~" || path.starts_with("~/")) && environment.home && !environment.home->empty())
    return *environment.home + path.substr(1);
  return path;
}

}  // namespace qv::aws
