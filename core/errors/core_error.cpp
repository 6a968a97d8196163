/*
 * Creates CoreError values and turns them into names and text. Enum names sit in arrays indexed by
 * enumerator value, and the reverse lookup searches the same arrays, so their order must follow
 * the enums. The factories fill one field struct, and the variant alternative it lands in becomes
 * the kind. Two text forms come out of visiting that variant: a short log text with a branch
 * written for each kind, and a diagnostic that walks the field lists of core_error_fields.h. A new
 * kind therefore touches the enum, its count, the variant, the names, the display branches and the
 * field lists.
 */
#include "core/errors/core_error.h"

#include <array>
#include <charconv>

#include "base/json/writer.h"
#include "core/errors/core_error_fields.h"

namespace qv {
namespace {

// Position is meaning: NoSuchKey has the value 9, so its name must be at index 9. A swapped pair
// would still compile and give both kinds the wrong name.
constexpr std::array<std::string_view, kCoreErrorKindCount> kKindNames = {
    "AccessDenied",
    "ExpiredToken",
    "InvalidToken",
    "SignatureDoesNotMatch",
    "MfaRequired",
    "AccountMismatch",
    "CredentialStoreUnavailable",
    "UnknownAccountContext",
    "NoSuchBucket",
    "NoSuchKey",
    "RegionRedirect",
    "Throttled",
    "Network",
    "PathRejected",
    "Conflict",
    "Cancelled",
    "InvalidInput",
    "NotImplemented",
    "UpdateVerificationFailed",
    "UpdateUnavailable",
    "BrowserUnavailable",
    "Internal",
};
// Ties the number of variant alternatives to the number of kinds. It checks the count, not the
// order.
static_assert(std::variant_size_v<CoreError::Fields> == kCoreErrorKindCount);

// Indexed by PathRejectedReason. The size is written out here, so a new reason needs both a name
// and a larger number.
constexpr std::array<std::string_view, 8> kPathReasonNames = {
    "Traversal", "Absolute", "ReservedName", "InvalidCharacter", "TooLong", "Empty", "OutsideGrant", "ReservedLocation",
};
constexpr std::array<std::string_view, 2> kUpdateReasonNames = {"CheckFailed", "PackageManaged"};

// Linear search that turns the matching index back into an enumerator. The match is exact:
// "NoSuchKey" stops at index 9 and yields that kind, while "nosuchkey" yields nullopt. E must
// number its values from 0 without gaps, in the order of the names.
template <class E, std::size_t N>
std::optional<E> from_name(const std::array<std::string_view, N>& names, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == name) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

// There is no range check, so the kind must be a declared enumerator. The view points to a string
// literal and stays valid for the whole run.
std::string_view core_error_kind_name(CoreErrorKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }
std::optional<CoreErrorKind> core_error_kind_from_name(std::string_view name) {
  return from_name<CoreErrorKind>(kKindNames, name);
}
// Has the same precondition as the kind lookup: a value outside the enum would read past the
// array.
std::string_view path_rejected_reason_name(PathRejectedReason reason) {
  return kPathReasonNames[static_cast<std::size_t>(reason)];
}
std::optional<PathRejectedReason> path_rejected_reason_from_name(std::string_view name) {
  return from_name<PathRejectedReason>(kPathReasonNames, name);
}
std::string_view update_unavailable_reason_name(UpdateUnavailableReason reason) {
  return kUpdateReasonNames[static_cast<std::size_t>(reason)];
}
std::optional<UpdateUnavailableReason> update_unavailable_reason_from_name(std::string_view name) {
  return from_name<UpdateUnavailableReason>(kUpdateReasonNames, name);
}

const std::string& CoreError::message() const {
  // Works for every kind because each struct has a member called message. The explicit return type
  // matters: without it the lambda would return a copy, and the reference handed out would dangle.
  return std::visit([](const auto& f) -> const std::string& { return f.message; }, fields_);
}

// The factories return a field struct, which the implicit constructor turns into a CoreError.
// Strings come in by value and are moved on, so a caller that passes a temporary pays for no copy.
CoreError CoreError::access_denied(std::string m) { return errors::AccessDenied{std::move(m)}; }
CoreError CoreError::expired_token(std::string m) { return errors::ExpiredToken{std::move(m)}; }
CoreError CoreError::invalid_token(std::string m) { return errors::InvalidToken{std::move(m)}; }
CoreError CoreError::signature_does_not_match(std::string m) { return errors::SignatureDoesNotMatch{std::move(m)}; }
CoreError CoreError::mfa_required(std::string id, std::string serial, std::string m) {
  return errors::MfaRequired{std::move(id), std::move(serial), std::move(m)};
}
CoreError CoreError::account_mismatch(std::string expected, std::string actual, std::string m) {
  // The braces fill the members by position. Both ids are strings, so exchanging them would
  // compile and report the accounts the wrong way round.
  return errors::AccountMismatch{std::move(expected), std::move(actual), std::move(m)};
}
CoreError CoreError::credential_store_unavailable(std::string m) {
  return errors::CredentialStoreUnavailable{std::move(m)};
}
CoreError CoreError::unknown_account_context(std::string id, std::string m) {
  return errors::UnknownAccountContext{std::move(id), std::move(m)};
}
CoreError CoreError::no_such_bucket(std::string bucket, std::string m) {
  return errors::NoSuchBucket{std::move(bucket), std::move(m)};
}
CoreError CoreError::no_such_key(std::string bucket, std::string key, std::string m) {
  return errors::NoSuchKey{std::move(bucket), std::move(key), std::move(m)};
}
CoreError CoreError::region_redirect(std::string bucket, std::optional<std::string> region, std::string m) {
  // The region may be nullopt, in which case list_object_versions returns the error instead of
  // retrying.
  return errors::RegionRedirect{std::move(bucket), std::move(region), std::move(m)};
}
CoreError CoreError::throttled(std::optional<std::uint64_t> retry_after_ms, std::string m) {
  return errors::Throttled{retry_after_ms, std::move(m)};
}
CoreError CoreError::network(std::string m) { return errors::Network{std::move(m)}; }
CoreError CoreError::path_rejected(std::string key, PathRejectedReason reason, std::string m) {
  return errors::PathRejected{std::move(key), reason, std::move(m)};
}
CoreError CoreError::conflict(std::string target, std::string m) {
  return errors::Conflict{std::move(target), std::move(m)};
}
CoreError CoreError::cancelled(std::string m) { return errors::Cancelled{std::move(m)}; }
CoreError CoreError::invalid_input(std::string field, std::string m) {
  return errors::InvalidInput{std::move(field), std::move(m)};
}
CoreError CoreError::not_implemented(std::string command, std::string m) {
  return errors::NotImplemented{std::move(command), std::move(m)};
}
CoreError CoreError::update_verification_failed(std::string m) {
  return errors::UpdateVerificationFailed{std::move(m)};
}
CoreError CoreError::update_unavailable(UpdateUnavailableReason reason, std::string m) {
  return errors::UpdateUnavailable{reason, std::move(m)};
}
CoreError CoreError::browser_unavailable(std::string m) { return errors::BrowserUnavailable{std::move(m)}; }
CoreError CoreError::internal(std::string m) { return errors::Internal{std::move(m)}; }

// Appends to the text already in out and does not clear it. Several kinds print their facts or a
// fixed text in place of the message, for example NoSuchBucket, MfaRequired and Cancelled.
void core_error_display(const CoreError& error, std::string& out) {
  using namespace errors;
  // The second argument is whatever ends the text, which for some kinds is a bucket, a command or
  // a context id.
  auto with_message = [&](std::string_view prefix, const std::string& message) {
    out += prefix;
    out += message;
  };
  // The branches are chosen at compile time, so each may use members that other kinds lack. A kind
  // without a branch reaches the final static_assert and stops the build.
  std::visit(
      [&](const auto& f) {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, AccessDenied>)
          with_message("access denied: ", f.message);
        else if constexpr (std::is_same_v<T, ExpiredToken>)
          with_message("credentials expired: ", f.message);
        else if constexpr (std::is_same_v<T, InvalidToken>)
          with_message("invalid credentials: ", f.message);
        else if constexpr (std::is_same_v<T, SignatureDoesNotMatch>)
          with_message("signature does not match: ", f.message);
        else if constexpr (std::is_same_v<T, MfaRequired>)
          out += "MFA code required";
        else if constexpr (std::is_same_v<T, AccountMismatch>) {
          out += "account mismatch: expected ";
          out += f.expected_account_id;
          out += ", got ";
          out += f.actual_account_id;
        } else if constexpr (std::is_same_v<T, CredentialStoreUnavailable>)
          with_message("credential store unavailable: ", f.message);
        else if constexpr (std::is_same_v<T, UnknownAccountContext>)
          with_message("unknown account context ", f.account_context_id);
        else if constexpr (std::is_same_v<T, NoSuchBucket>)
          with_message("no such bucket: ", f.bucket);
        else if constexpr (std::is_same_v<T, NoSuchKey>) {
          // Bucket "b" and key "x/y" give "no such key: b/x/y". The parts are joined without
          // escaping.
          out += "no such key: ";
          out += f.bucket;
          out += '/';
          out += f.key;
        } else if constexpr (std::is_same_v<T, RegionRedirect>) {
          // The target region is left out even when it is known; the diagnostic form shows it.
          out += "bucket ";
          out += f.bucket;
          out += " is in another region";
        } else if constexpr (std::is_same_v<T, Throttled>)
          with_message("throttled: ", f.message);
        else if constexpr (std::is_same_v<T, Network>)
          with_message("network error: ", f.message);
        else if constexpr (std::is_same_v<T, PathRejected>) {
          // Reason Traversal with message "m" gives "path rejected (Traversal): m". The key itself
          // is not printed.
          out += "path rejected (";
          out += path_rejected_reason_name(f.reason);
          with_message("): ", f.message);
        } else if constexpr (std::is_same_v<T, Conflict>)
          with_message("conflict: ", f.message);
        else if constexpr (std::is_same_v<T, Cancelled>)
          out += "cancelled";
        else if constexpr (std::is_same_v<T, InvalidInput>) {
          // Field "bucket" with message "m" gives "invalid input (bucket): m".
          out += "invalid input (";
          out += f.field;
          with_message("): ", f.message);
        } else if constexpr (std::is_same_v<T, NotImplemented>)
          with_message("not implemented: ", f.command);
        else if constexpr (std::is_same_v<T, UpdateVerificationFailed>)
          with_message("update verification failed: ", f.message);
        else if constexpr (std::is_same_v<T, UpdateUnavailable>) {
          out += "update unavailable (";
          out += update_unavailable_reason_name(f.reason);
          with_message("): ", f.message);
        } else if constexpr (std::is_same_v<T, BrowserUnavailable>)
          with_message("no browser available: ", f.message);
        else if constexpr (std::is_same_v<T, Internal>)
          with_message("internal error: ", f.message);
        else
          static_assert(sizeof(T) == 0, "every kind needs a display text");
      },
      error.fields());
}

std::string core_error_display(const CoreError& error) {
  std::string out;
  core_error_display(error, out);
  return out;
}

// Throttled with 1500 and "slow" becomes Throttled {retry_after_ms: 1500, message: "slow"}. The
// declared names are used, so the JSON name passed to the visitor stays unnamed.
std::string core_error_diagnostic(const CoreError& error) {
  std::string out(core_error_kind_name(error.kind()));
  out += " {";
  bool first = true;
  // Picks the format from the field's type. The last branch accepts what is left, which must be an
  // UpdateUnavailableReason; a field of another type needs its own branch before that.
  auto put = [&](std::string_view declared, std::string_view, const auto& value) {
    using V = std::decay_t<decltype(value)>;
    if (!first) out += ", ";
    first = false;
    out += declared;
    out += ": ";
    if constexpr (std::is_same_v<V, std::string>) {
      // Written as a JSON string, so a quote or line break within a value cannot be taken for its
      // end.
      json::append_json_string(out, value);
    } else if constexpr (std::is_same_v<V, std::optional<std::string>>) {
      // The bare word has no quotes, which sets a missing value apart from a string that reads
      // "absent".
      if (value)
        json::append_json_string(out, *value);
      else
        out += "absent";
    } else if constexpr (std::is_same_v<V, std::optional<std::uint64_t>>) {
      out += value ? std::to_string(*value) : std::string("absent");
    } else if constexpr (std::is_same_v<V, PathRejectedReason>) {
      out += path_rejected_reason_name(value);
    } else {
      out += update_unavailable_reason_name(value);
    }
  };
  // The order of the output is that of the field lists, which puts the message last.
  std::visit([&](const auto& f) { core_error_detail::for_each_field(f, put); }, error.fields());
  out += '}';
  return out;
}

}  // namespace qv
