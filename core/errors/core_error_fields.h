// Internal to the CoreError sources: each kind's fields with their declared and JSON names, in
// declaration order and `message` last, so that every form walks them the same way.
#pragma once

#include <string_view>
#include <tuple>
#include <type_traits>

#include "core/errors/core_error.h"

namespace qv::core_error_detail {

// Joins a field's two names to a pointer to member. It holds no value of its own, so one list
// serves every object of type S.
template <class S, class M>
struct FieldRef {
  // The views do not own their text; the lists below pass string literals, which last for the
  // whole run.
  std::string_view declared;
  // Differs from the declared name where that has several words: retry_after_ms becomes
  // retryAfterMs.
  std::string_view json;
  M S::*member;
};

// Lets the compiler deduce S and M from the member pointer, so the lists need not spell out the
// types.
template <class S, class M>
constexpr FieldRef<S, M> field(std::string_view declared, std::string_view json, M S::*member) {
  return {declared, json, member};
}

// The list for kinds whose sole field is the message.
template <class S>
constexpr auto message_only() {
  return std::tuple{field("message", "message", &S::message)};
}

using namespace qv::errors;

// The overloads are chosen by an empty tag that carries the type, so no error object is needed to
// ask for its fields. A kind without an overload makes for_each_field fail to compile.
constexpr auto fields_of(std::type_identity<AccessDenied>) { return message_only<AccessDenied>(); }
constexpr auto fields_of(std::type_identity<ExpiredToken>) { return message_only<ExpiredToken>(); }
constexpr auto fields_of(std::type_identity<InvalidToken>) { return message_only<InvalidToken>(); }
constexpr auto fields_of(std::type_identity<SignatureDoesNotMatch>) { return message_only<SignatureDoesNotMatch>(); }
constexpr auto fields_of(std::type_identity<MfaRequired>) {
  return std::tuple{field("account_context_id", "accountContextId", &MfaRequired::account_context_id),
                    field("mfa_serial", "mfaSerial", &MfaRequired::mfa_serial),
                    field("message", "message", &MfaRequired::message)};
}
// The names are tied to the members by hand here. A wrong pairing of two strings would compile and
// label the values wrongly.
constexpr auto fields_of(std::type_identity<AccountMismatch>) {
  return std::tuple{field("expected_account_id", "expectedAccountId", &AccountMismatch::expected_account_id),
                    field("actual_account_id", "actualAccountId", &AccountMismatch::actual_account_id),
                    field("message", "message", &AccountMismatch::message)};
}
constexpr auto fields_of(std::type_identity<CredentialStoreUnavailable>) {
  return message_only<CredentialStoreUnavailable>();
}
constexpr auto fields_of(std::type_identity<UnknownAccountContext>) {
  return std::tuple{field("account_context_id", "accountContextId", &UnknownAccountContext::account_context_id),
                    field("message", "message", &UnknownAccountContext::message)};
}
constexpr auto fields_of(std::type_identity<NoSuchBucket>) {
  return std::tuple{field("bucket", "bucket", &NoSuchBucket::bucket),
                    field("message", "message", &NoSuchBucket::message)};
}
// For NoSuchKey{"b", "k", "m"} the visitor receives bucket, key and message, in that order.
constexpr auto fields_of(std::type_identity<NoSuchKey>) {
  return std::tuple{field("bucket", "bucket", &NoSuchKey::bucket), field("key", "key", &NoSuchKey::key),
                    field("message", "message", &NoSuchKey::message)};
}
// The region is passed on as an optional, so a visitor has to handle the absent case itself.
constexpr auto fields_of(std::type_identity<RegionRedirect>) {
  return std::tuple{field("bucket", "bucket", &RegionRedirect::bucket),
                    field("region", "region", &RegionRedirect::region),
                    field("message", "message", &RegionRedirect::message)};
}
// The same holds for the retry time, an optional number.
constexpr auto fields_of(std::type_identity<Throttled>) {
  return std::tuple{field("retry_after_ms", "retryAfterMs", &Throttled::retry_after_ms),
                    field("message", "message", &Throttled::message)};
}
constexpr auto fields_of(std::type_identity<Network>) { return message_only<Network>(); }
// The reason reaches the visitor as an enum value; turning it into a name is the visitor's task.
constexpr auto fields_of(std::type_identity<PathRejected>) {
  return std::tuple{field("key", "key", &PathRejected::key), field("reason", "reason", &PathRejected::reason),
                    field("message", "message", &PathRejected::message)};
}
constexpr auto fields_of(std::type_identity<Conflict>) {
  return std::tuple{field("target", "target", &Conflict::target), field("message", "message", &Conflict::message)};
}
constexpr auto fields_of(std::type_identity<Cancelled>) { return message_only<Cancelled>(); }
// The first list entry describes a member that is itself called field; the function of that name
// is what builds the entry.
constexpr auto fields_of(std::type_identity<InvalidInput>) {
  return std::tuple{field("field", "field", &InvalidInput::field), field("message", "message", &InvalidInput::message)};
}
constexpr auto fields_of(std::type_identity<NotImplemented>) {
  return std::tuple{field("command", "command", &NotImplemented::command),
                    field("message", "message", &NotImplemented::message)};
}
constexpr auto fields_of(std::type_identity<UpdateVerificationFailed>) {
  return message_only<UpdateVerificationFailed>();
}
// This reason has a different enum type from the one in PathRejected, so visitors need a case for
// each.
constexpr auto fields_of(std::type_identity<UpdateUnavailable>) {
  return std::tuple{field("reason", "reason", &UpdateUnavailable::reason),
                    field("message", "message", &UpdateUnavailable::message)};
}
constexpr auto fields_of(std::type_identity<BrowserUnavailable>) { return message_only<BrowserUnavailable>(); }
constexpr auto fields_of(std::type_identity<Internal>) { return message_only<Internal>(); }

// Calls visit(declared_name, json_name, member) for each field of `fields`, in order; `fields`
// may be const or not, and members are passed with the same constness.
template <class S, class Visit>
void for_each_field(S& fields, Visit&& visit) {
  // The fold over the comma operator guarantees calls from left to right, which gives callers the
  // order of the list. For a const object S is deduced as const, and the const is removed because
  // the overloads are written for the plain types.
  std::apply([&](const auto&... f) { (visit(f.declared, f.json, fields.*(f.member)), ...); },
             fields_of(std::type_identity<std::remove_const_t<S>>{}));
}

// Counts from the type alone, without an object: 3 for NoSuchKey, 1 for Internal.
template <class S>
constexpr std::size_t field_count() {
  return std::tuple_size_v<decltype(fields_of(std::type_identity<S>{}))>;
}

}  // namespace qv::core_error_detail
