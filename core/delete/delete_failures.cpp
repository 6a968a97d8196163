/*
 * Maps a service's error code and message to a reason and to a text fit for display.
 * classify_delete_failure weighs phrases in the text before plain codes, and shape_failure_message
 * redacts, trims and shortens the message, falling back to a fixed sentence for the reason when
 * nothing is left.
 */
#include "core/delete/delete_failures.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <array>

#include "base/text/ascii_case.h"
#include "base/text/unicode_space.h"
#include "core/redact/redact.h"

namespace qv::del {
namespace {

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto w : words) {
    if (text.find(w) != std::string_view::npos) return true;
  }
  return false;
}

bool code_is_any_ascii_case(std::string_view code, std::initializer_list<std::string_view> codes) {
  for (auto c : codes) {
    if (ascii_iequals(code, c)) return true;
  }
  return false;
}

}  // namespace

// Without a default label, compilers that check enum switches can point out a reason added later.
// Until it has a case, it is named "Other".
std::string_view delete_failure_reason_name(DeleteFailureReason reason) {
  switch (reason) {
    case DeleteFailureReason::AccessDenied:
      return "AccessDenied";
    case DeleteFailureReason::ObjectLocked:
      return "ObjectLocked";
    case DeleteFailureReason::MfaDeleteRequired:
      return "MfaDeleteRequired";
    case DeleteFailureReason::NoSuchVersion:
      return "NoSuchVersion";
    case DeleteFailureReason::Throttled:
      return "Throttled";
    case DeleteFailureReason::Other:
      break;
  }
  return "Other";
}

std::string_view default_failure_message(DeleteFailureReason reason) {
  switch (reason) {
    case DeleteFailureReason::AccessDenied:
      return "The selected account is not allowed to delete this object.";
    case DeleteFailureReason::ObjectLocked:
      return "Object Lock retention or a legal hold protects this object.";
    case DeleteFailureReason::MfaDeleteRequired:
      return "This bucket requires MFA delete, which Quorvane cannot send.";
    case DeleteFailureReason::NoSuchVersion:
      return "That version of the object no longer exists.";
    case DeleteFailureReason::Throttled:
      return "The service is throttling requests. Try this object again later.";
    case DeleteFailureReason::Other:
      break;
  }
  return "The service refused to delete this object.";
}

// The order matters, because a protected object can be refused with a general code. AccessDenied
// with a message that mentions "object lock" is caught by the phrase search and gives
// ObjectLocked; testing the codes first would give AccessDenied and hide the cause.
DeleteFailureReason classify_delete_failure(std::string_view code, std::string_view message) {
  std::string text(code);
  text += ' ';
  text += message;
  const std::string lower = unicode_lower(text);
  if (contains_any(lower, {"x-amz-mfa", "mfa authentication", "mfa delete", "mfadelete"}))
    return DeleteFailureReason::MfaDeleteRequired;
  if (ascii_iequals(code, "ObjectLocked") ||
      contains_any(lower, {"object lock", "objectlock", "retention", "legal hold", "legalhold", "governance"}))
    return DeleteFailureReason::ObjectLocked;
  if (ascii_iequals(code, "NoSuchVersion")) return DeleteFailureReason::NoSuchVersion;
  if (code_is_any_ascii_case(code, {"SlowDown", "Throttling", "ServiceUnavailable", "ThrottlingException",
                                    "RequestLimitExceeded", "TooManyRequestsException"}))
    return DeleteFailureReason::Throttled;
  // Exact case: a lower-cased "accessdenied" is not the service's code.
  for (std::string_view c : {"AccessDenied", "AllAccessDisabled", "UnauthorizedAccess", "AccessDeniedException"}) {
    if (code == c) return DeleteFailureReason::AccessDenied;
  }
  return DeleteFailureReason::Other;
}

std::string shape_failure_message(std::string_view message, DeleteFailureReason reason) {
  // Redaction runs on the full message, ahead of the cut, since a secret cut in half might no
  // longer be recognised and its first part would be shown.
  const std::string redacted = redact_secrets(trim_unicode_space(message));
  // Trimmed again because redaction can change the ends of the text. The view points into
  // `redacted`, which has to stay alive until the return.
  const std::string_view text = trim_unicode_space(redacted);
  if (text.empty()) return std::string(default_failure_message(reason));
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t end = 0;
  // Steps over whole code points, so the limit counts characters and not bytes: a two-byte "é"
  // uses up one, and the cut cannot fall inside it.
  for (std::size_t n = 0; n < kMaxFailureMessageChars && end < length; ++n) U8_FWD_1(s, end, length);
  // A message of exactly kMaxFailureMessageChars code points ends here unchanged; one more and it
  // is cut, with the ellipsis added on top of the limit.
  if (end >= length) return std::string(text);
  std::string out(text.substr(0, static_cast<std::size_t>(end)));
  out += "\u2026";
  return out;
}

}  // namespace qv::del
