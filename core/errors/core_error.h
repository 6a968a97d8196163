// The one failure value of the core: a kind, the facts the front end acts on, and the sentence
// the user is shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace qv {

// Declaration order is the wire contract's order; do not reorder.
enum class CoreErrorKind : std::uint8_t {
  // Values start at 0 and have no gaps, because they index the name table and match the variant's
  // alternatives.
  AccessDenied,
  ExpiredToken,
  InvalidToken,
  SignatureDoesNotMatch,
  MfaRequired,
  AccountMismatch,
  CredentialStoreUnavailable,
  UnknownAccountContext,
  NoSuchBucket,
  NoSuchKey,
  RegionRedirect,
  Throttled,
  Network,
  PathRejected,
  Conflict,
  Cancelled,
  InvalidInput,
  NotImplemented,
  UpdateVerificationFailed,
  UpdateUnavailable,
  BrowserUnavailable,
  Internal,
};
// Kept by hand: the values run from 0 to 21, so the count is one more than Internal. It sizes the
// name table and is checked against the variant in core_error.cpp.
inline constexpr std::size_t kCoreErrorKindCount = 22;

// The numbers index a name table in core_error.cpp, so a new reason needs its name at the same
// position there.
enum class PathRejectedReason : std::uint8_t {
  Traversal,
  Absolute,
  ReservedName,
  InvalidCharacter,
  TooLong,
  Empty,
  OutsideGrant,
  ReservedLocation,
};

// Follows the same rule as PathRejectedReason: the order here is the order of its name table.
enum class UpdateUnavailableReason : std::uint8_t { CheckFailed, PackageManaged };

// The fields of each kind, `message` last. Only `region` and `retry_after_ms` may be absent.
namespace errors {
// Compares member by member, message included. The variant can be compared only if all its
// alternatives can, so CoreError's own equality rests on this.
#define QV_ERROR_EQ(T) bool operator==(const T&) const = default
struct AccessDenied {
  std::string message;
  QV_ERROR_EQ(AccessDenied);
};
struct ExpiredToken {
  std::string message;
  QV_ERROR_EQ(ExpiredToken);
};
struct InvalidToken {
  std::string message;
  QV_ERROR_EQ(InvalidToken);
};
struct SignatureDoesNotMatch {
  std::string message;
  QV_ERROR_EQ(SignatureDoesNotMatch);
};
// The log text is a fixed phrase for this kind; the id and the serial appear in the diagnostic
// form.
struct MfaRequired {
  std::string account_context_id;
  std::string mfa_serial;
  std::string message;
  QV_ERROR_EQ(MfaRequired);
};
// Expected comes before actual, here and in the factory. Both are plain strings, so the compiler
// cannot catch a swap.
struct AccountMismatch {
  std::string expected_account_id;
  std::string actual_account_id;
  std::string message;
  QV_ERROR_EQ(AccountMismatch);
};
struct CredentialStoreUnavailable {
  std::string message;
  QV_ERROR_EQ(CredentialStoreUnavailable);
};
// The log text shows the id and leaves the message out.
struct UnknownAccountContext {
  std::string account_context_id;
  std::string message;
  QV_ERROR_EQ(UnknownAccountContext);
};
struct NoSuchBucket {
  std::string bucket;
  std::string message;
  QV_ERROR_EQ(NoSuchBucket);
};
// The log text is built from bucket and key, so the message has to be read separately.
struct NoSuchKey {
  std::string bucket;
  std::string key;
  std::string message;
  QV_ERROR_EQ(NoSuchKey);
};
struct RegionRedirect {
  std::string bucket;
  // When present, list_object_versions uses it to choose the client for its single retry.
  std::optional<std::string> region;
  std::string message;
  QV_ERROR_EQ(RegionRedirect);
};
struct Throttled {
  // In milliseconds. Absent differs from 0: the diagnostic form prints "absent" for one and "0"
  // for the other.
  std::optional<std::uint64_t> retry_after_ms;
  std::string message;
  QV_ERROR_EQ(Throttled);
};
struct Network {
  std::string message;
  QV_ERROR_EQ(Network);
};
struct PathRejected {
  std::string key;
  // Has no default value, so set it whenever the struct is built. Empty braces would make it
  // Traversal, the enumerator with the value 0.
  PathRejectedReason reason;
  std::string message;
  QV_ERROR_EQ(PathRejected);
};
// The target is missing from the log text, which prints the message, but the diagnostic form has
// it.
struct Conflict {
  std::string target;
  std::string message;
  QV_ERROR_EQ(Conflict);
};
struct Cancelled {
  std::string message;
  QV_ERROR_EQ(Cancelled);
};
// The field's name goes into the log text in brackets, ahead of the message.
struct InvalidInput {
  std::string field;
  std::string message;
  QV_ERROR_EQ(InvalidInput);
};
struct NotImplemented {
  // Ends the log text in place of the message.
  std::string command;
  std::string message;
  QV_ERROR_EQ(NotImplemented);
};
struct UpdateVerificationFailed {
  std::string message;
  QV_ERROR_EQ(UpdateVerificationFailed);
};
struct UpdateUnavailable {
  // Like the reason in PathRejected, it has no default and must be given.
  UpdateUnavailableReason reason;
  std::string message;
  QV_ERROR_EQ(UpdateUnavailable);
};
struct BrowserUnavailable {
  std::string message;
  QV_ERROR_EQ(BrowserUnavailable);
};
// Used, for instance, when a version listing receives the same page marker twice in a row.
struct Internal {
  std::string message;
  QV_ERROR_EQ(Internal);
};
#undef QV_ERROR_EQ
}  // namespace errors

// Holds one variant and nothing else. The kind is worked out from the active alternative and not
// stored, so kind and fields cannot disagree.
class CoreError {
 public:
  // Alternatives in the order of CoreErrorKind, so the index is the kind.
  using Fields =
      std::variant<errors::AccessDenied, errors::ExpiredToken, errors::InvalidToken, errors::SignatureDoesNotMatch,
                   errors::MfaRequired, errors::AccountMismatch, errors::CredentialStoreUnavailable,
                   errors::UnknownAccountContext, errors::NoSuchBucket, errors::NoSuchKey, errors::RegionRedirect,
                   errors::Throttled, errors::Network, errors::PathRejected, errors::Conflict, errors::Cancelled,
                   errors::InvalidInput, errors::NotImplemented, errors::UpdateVerificationFailed,
                   errors::UpdateUnavailable, errors::BrowserUnavailable, errors::Internal>;

  // CoreError(errors::NoSuchKey{.bucket = b, .key = k, .message = "..."}).
  template <class T>
  requires std::is_constructible_v<Fields, T&&> CoreError(T&& fields)
      : fields_(std::forward<T>(fields)) {}  // NOLINT: implicit by design

  // Each factory takes the members of its struct in declaration order, with the message last. They
  // spare callers from naming the struct, and the result is the same as building it directly.
  static CoreError access_denied(std::string message);
  static CoreError expired_token(std::string message);
  static CoreError invalid_token(std::string message);
  static CoreError signature_does_not_match(std::string message);
  static CoreError mfa_required(std::string account_context_id, std::string mfa_serial, std::string message);
  static CoreError account_mismatch(std::string expected_account_id, std::string actual_account_id,
                                    std::string message);
  static CoreError credential_store_unavailable(std::string message);
  static CoreError unknown_account_context(std::string account_context_id, std::string message);
  static CoreError no_such_bucket(std::string bucket, std::string message);
  static CoreError no_such_key(std::string bucket, std::string key, std::string message);
  static CoreError region_redirect(std::string bucket, std::optional<std::string> region, std::string message);
  static CoreError throttled(std::optional<std::uint64_t> retry_after_ms, std::string message);
  static CoreError network(std::string message);
  static CoreError path_rejected(std::string key, PathRejectedReason reason, std::string message);
  static CoreError conflict(std::string target, std::string message);
  static CoreError cancelled(std::string message);
  static CoreError invalid_input(std::string field, std::string message);
  static CoreError not_implemented(std::string command, std::string message);
  static CoreError update_verification_failed(std::string message);
  static CoreError update_unavailable(UpdateUnavailableReason reason, std::string message);
  static CoreError browser_unavailable(std::string message);
  static CoreError internal(std::string message);

  // The cast is right only while the enum and the variant list the kinds in the same order.
  CoreErrorKind kind() const { return static_cast<CoreErrorKind>(fields_.index()); }
  // The reference points into this error, so it must not outlive it.
  const std::string& message() const;
  // Two overloads: a named error lends its fields by reference, while an expiring one moves them
  // out, so nothing refers to a destroyed temporary.
  const Fields& fields() const& { return fields_; }
  Fields fields() && { return std::move(fields_); }
  // Returns null when the error is of another kind, so one call both tests and reads. The pointer
  // is valid as long as this error lives and is not reassigned. T has to be one of the
  // alternatives, or the call does not compile.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&fields_);
  }

  // Two errors of the same kind with different messages are unequal; compare kind() when the
  // wording should not count.
  bool operator==(const CoreError&) const = default;

 private:
  Fields fields_;
};

// Exactly the names of the enumerators; the "kind" member and log fields use them.
std::string_view core_error_kind_name(CoreErrorKind kind);
// Gives nullopt for a name that matches no enumerator; case matters.
std::optional<CoreErrorKind> core_error_kind_from_name(std::string_view name);
std::string_view path_rejected_reason_name(PathRejectedReason reason);
std::optional<PathRejectedReason> path_rejected_reason_from_name(std::string_view name);
std::string_view update_unavailable_reason_name(UpdateUnavailableReason reason);
std::optional<UpdateUnavailableReason> update_unavailable_reason_from_name(std::string_view name);

// The lower-case log text ("no such key: b/k"), appended to `sink`.
void core_error_display(const CoreError& error, std::string& sink);
// Returns a new string. The overload above suits callers that are already building a longer text.
std::string core_error_display(const CoreError& error);

// The developer-facing form: NoSuchKey {bucket: "b", key: "k", message: "..."}.
std::string core_error_diagnostic(const CoreError& error);

}  // namespace qv
