/*
 * Pins down how a CoreError is written, read back, displayed and compared, for every error kind.
 * One list holding an error of each kind feeds the round trips: an error is written as JSON text
 * or as a JSON value, parsed again and compared with the original. The tables then fix exact
 * texts, the looser shapes the reader accepts, and the refusals with the path of the member at
 * fault. The two written forms must carry the same content although they order their members
 * differently. A new kind has to be added to both the list and the display table, which are
 * checked against the kind count.
 */
#include "core/errors/core_error.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/errors/core_error_json.h"
#include "base/json/strict_reader.h"
#include "base/json/writer.h"

namespace qv {
namespace {

// Size limit in bytes handed to the parsers, 65536, far above any text written here.
constexpr std::size_t kCap = 1 << 16;
// Mixes characters JSON must escape (quote, backslash, newline, tab, other control bytes) with
// ones that may stand as they are: a slash, the byte 0x7f, and two- and three-byte UTF-8.
const std::string kAwkward = "say \"hi\" \\ back\nslash\t\x01\x1f\x7f / caf\xc3\xa9 \xe2\x9c\x93";

// One error of every kind, with texts that exercise escaping.
std::vector<CoreError> one_of_each_kind(const std::string& t) {
  // The order is part of the test: entry i must have the kind whose enum value is i. The
  // invalid_token entry always has an empty message, whatever text is passed in, and throttled
  // carries the largest 64-bit wait, which a double could not hold exactly.
  return {
      CoreError::access_denied(t),
      CoreError::expired_token(t),
      CoreError::invalid_token(""),
      CoreError::signature_does_not_match(t),
      CoreError::mfa_required("acct-1", t, t),
      CoreError::account_mismatch("111", t, t),
      CoreError::credential_store_unavailable(t),
      CoreError::unknown_account_context(t, t),
      CoreError::no_such_bucket(t, t),
      CoreError::no_such_key(t, t, t),
      CoreError::region_redirect(t, t, t),
      CoreError::throttled(std::numeric_limits<std::uint64_t>::max(), t),
      CoreError::network(t),
      CoreError::path_rejected(t, PathRejectedReason::ReservedLocation, t),
      CoreError::conflict(t, t),
      CoreError::cancelled(t),
      CoreError::invalid_input("sources[2].key", t),
      CoreError::not_implemented(t, t),
      CoreError::update_verification_failed(t),
      CoreError::update_unavailable(UpdateUnavailableReason::PackageManaged, t),
      CoreError::browser_unavailable(t),
      CoreError::internal(t),
  };
}

TEST(CoreError, KindsInDeclarationOrder) {
  auto all = one_of_each_kind("m");
  // Fatal on purpose: with an entry missing, every later index would be off by one and the loop
  // would report misleading failures.
  ASSERT_EQ(all.size(), kCoreErrorKindCount);
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(static_cast<std::size_t>(all[i].kind()), i);
    // Turns the kind into its name and back, so two kinds sharing a name would be caught.
    EXPECT_EQ(core_error_kind_from_name(core_error_kind_name(all[i].kind())), all[i].kind());
  }
  EXPECT_EQ(core_error_kind_name(CoreErrorKind::SignatureDoesNotMatch), "SignatureDoesNotMatch");
  EXPECT_EQ(core_error_kind_name(CoreErrorKind::Internal), "Internal");
  // Lookup is case-sensitive, and an unknown name gives no value, not a fallback kind.
  EXPECT_FALSE(core_error_kind_from_name("internal").has_value());
}

TEST(CoreError, EveryKindRoundTripsThroughTextAndValue) {
  // The second pass uses an empty text, so empty fields must still be written and read back as
  // empty, not as absent.
  for (const std::string& text : {kAwkward, std::string()}) {
    for (const CoreError& e : one_of_each_kind(text)) {
      const std::string name(core_error_kind_name(e.kind()));
      const std::string written = core_error_to_text(e);
      auto back = parse_core_error(written, kCap);
      ASSERT_TRUE(back.has_value()) << written << ": " << back.error().describe();
      EXPECT_EQ(*back, e) << written;

      // The value form holds the same members and values as the text.
      json::Value value = core_error_to_value(CoreError(e));
      // Compares parsed values, not texts, because the text puts "kind" first while the value form
      // sorts its members.
      EXPECT_EQ(value, *json::parse_strict(written, {.max_bytes = kCap})) << name;
      auto from_value = deserialize_core_error(value);
      ASSERT_TRUE(from_value.has_value()) << name;
      EXPECT_EQ(*from_value, e);
      // The kind must be the first member of the text, whatever the kind.
      EXPECT_TRUE(written.starts_with("{\"kind\":\"" + name + "\","));
      // First and last position agree only if the message member occurs once. The pattern cannot
      // match inside a field's own text, since quotes there are escaped.
      EXPECT_EQ(written.find(",\"message\":"), written.rfind(",\"message\":")) << written;
    }
  }
}

TEST(CoreError, TextAndValueFormsReplaceInvalidUtf8Alike) {
  // The byte 0xff can never occur in UTF-8, and the two bytes at the end are a three-byte
  // character cut short. Each of the two faults becomes one replacement character, so the cut pair
  // gives one and not two.
  for (const CoreError& e : one_of_each_kind("bad \xff byte, cut \xe2\x82")) {
    const std::string name(core_error_kind_name(e.kind()));
    const std::string written = core_error_to_text(e);
    // The value is dumped before comparing, so both sides have been through a writer and any
    // replacement of bad bytes has taken place.
    const std::string dumped = json::dump(core_error_to_value(CoreError(e)));
    auto from_text = json::parse_strict(written, {.max_bytes = kCap});
    ASSERT_TRUE(from_text.has_value()) << name << ": " << from_text.error().describe();
    EXPECT_EQ(*from_text, *json::parse_strict(dumped, {.max_bytes = kCap})) << name;
    // Skips the invalid_token entry, whose message is fixed as empty and so holds no bad bytes.
    if (!e.message().empty()) {
      EXPECT_EQ(from_text->at("message"), "bad \xef\xbf\xbd byte, cut \xef\xbf\xbd") << name;
    }
  }
}

TEST(CoreError, ExactTextForms) {
  struct Case {
    CoreError error;
    const char* text;
  };
  const Case cases[] = {
      {CoreError::no_such_key("b", "a/k", "That object no longer exists."),
       R"({"kind":"NoSuchKey","bucket":"b","key":"a/k","message":"That object no longer exists."})"},
      {CoreError::mfa_required("acct-9", "arn:aws:iam::1:mfa/u", "Enter"),
       R"({"kind":"MfaRequired","accountContextId":"acct-9","mfaSerial":"arn:aws:iam::1:mfa/u","message":"Enter"})"},
      {CoreError::region_redirect("b", std::nullopt, "m"),
       R"({"kind":"RegionRedirect","bucket":"b","region":null,"message":"m"})"},
      {CoreError::throttled(std::nullopt, "m"), R"({"kind":"Throttled","retryAfterMs":null,"message":"m"})"},
      {CoreError::throttled(0, "m"), R"({"kind":"Throttled","retryAfterMs":0,"message":"m"})"},
      {CoreError::throttled(18446744073709551615ULL, ""),
       R"({"kind":"Throttled","retryAfterMs":18446744073709551615,"message":""})"},
      {CoreError::path_rejected("../x", PathRejectedReason::Traversal, "q\"\\\n\x02/\x7f"),
       "{\"kind\":\"PathRejected\",\"key\":\"../x\",\"reason\":\"Traversal\",\"message\":\"q\\\"\\\\\\n\\u0002/\x7f\"}"},
      {CoreError::update_unavailable(UpdateUnavailableReason::CheckFailed, "m"),
       R"({"kind":"UpdateUnavailable","reason":"CheckFailed","message":"m"})"},
      {CoreError::cancelled("The listing was cancelled."), R"({"kind":"Cancelled","message":"The listing was cancelled."})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core_error_to_text(c.error), c.text);
    // Appends where a value may stand.
    std::string out = "[1,";
    // The serializer appends to the string and keeps what is there, so an error can be written
    // straight into a larger JSON text.
    serialize_core_error(c.error, out);
    EXPECT_EQ(out, std::string("[1,") + c.text);
  }
}

TEST(CoreError, ValueFormSortsMembersByName) {
  // The value form follows byte order of the names, not the order of the text form: "message"
  // comes before "mfaSerial" because e sorts before f.
  EXPECT_EQ(json::dump(core_error_to_value(CoreError::no_such_key("b", "k", "m"))),
            R"({"bucket":"b","key":"k","kind":"NoSuchKey","message":"m"})");
  EXPECT_EQ(json::dump(core_error_to_value(CoreError::mfa_required("a", "s", "m"))),
            R"({"accountContextId":"a","kind":"MfaRequired","message":"m","mfaSerial":"s"})");
  EXPECT_EQ(json::dump(core_error_to_value(CoreError::throttled(std::nullopt, "m"))),
            R"({"kind":"Throttled","message":"m","retryAfterMs":null})");
}

TEST(CoreError, ReasonsByName) {
  // Casts the values 0 to 7 to reasons. The bound is a literal and does not follow the enum, so a
  // reason added after these needs it raised.
  for (int i = 0; i < 8; ++i) {
    auto reason = static_cast<PathRejectedReason>(i);
    CoreError e = CoreError::path_rejected("k", reason, "m");
    std::string text = core_error_to_text(e);
    EXPECT_NE(text.find("\"reason\":\"" + std::string(path_rejected_reason_name(reason)) + "\""), std::string::npos);
    EXPECT_EQ(*parse_core_error(text, kCap), e);
  }
  for (auto reason : {UpdateUnavailableReason::CheckFailed, UpdateUnavailableReason::PackageManaged}) {
    CoreError e = CoreError::update_unavailable(reason, "m");
    EXPECT_EQ(*parse_core_error(core_error_to_text(e), kCap), e);
  }
  EXPECT_EQ(path_rejected_reason_name(PathRejectedReason::OutsideGrant), "OutsideGrant");
}

TEST(CoreError, ReaderAcceptsTheOtherShapes) {
  struct Case {
    const char* text;
    CoreError expected;
  };
  // Members may come in any order, and members the kind does not use are ignored even with a wrong
  // type: AccessDenied tolerates a text in retryAfterMs. A missing region or wait reads as absent.
  // The array form lists the kind and then the fields by position, with null for an absent one. A
  // reason may also be an object with the reason as its one member and null as the value.
  const Case cases[] = {
      {R"({"bucket":"b","message":"m","key":"k","kind":"NoSuchKey"})", CoreError::no_such_key("b", "k", "m")},
      {R"({"kind":"AccessDenied","bucket":"x","retryAfterMs":"junk","message":"m"})", CoreError::access_denied("m")},
      {R"({"kind":"RegionRedirect","bucket":"b","message":"m"})", CoreError::region_redirect("b", std::nullopt, "m")},
      {R"({"kind":"Throttled","message":"m"})", CoreError::throttled(std::nullopt, "m")},
      {R"({"kind":"Throttled","retryAfterMs":0,"message":"m"})", CoreError::throttled(0, "m")},
      {R"(["NoSuchKey","b","k","m"])", CoreError::no_such_key("b", "k", "m")},
      {R"(["Throttled",null,"m"])", CoreError::throttled(std::nullopt, "m")},
      {R"(["Cancelled","m"])", CoreError::cancelled("m")},
      {R"({"kind":"PathRejected","key":"k","reason":{"OutsideGrant":null},"message":"m"})",
       CoreError::path_rejected("k", PathRejectedReason::OutsideGrant, "m")},
      {R"(["UpdateUnavailable","PackageManaged","m"])",
       CoreError::update_unavailable(UpdateUnavailableReason::PackageManaged, "m")},
  };
  for (const Case& c : cases) {
    auto e = parse_core_error(c.text, kCap);
    ASSERT_TRUE(e.has_value()) << c.text << ": " << e.error().describe();
    EXPECT_EQ(*e, c.expected) << c.text;
  }
}

TEST(CoreError, ReaderRefusals) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Unlike in the object form, an optional field cannot be left out of an array: RegionRedirect
  // with two fields is refused, since positions would shift. The count in the message leaves out
  // the kind, so ["NoSuchKey","b","m"] has 2 fields. Repeated members are refused instead of the
  // last one winning. The wait 18446744073709551616 is one above the 64-bit limit and is refused,
  // not wrapped to 0. A reason object must hold exactly one member, and its value must be null.
  const Case cases[] = {
      {R"("AccessDenied")", "expected an error object or array"},
      {"null", "expected an error object or array"},
      {"3", "expected an error object or array"},
      {R"({"message":"m"})", "missing its kind"},
      {"[]", "missing its kind"},
      {R"({"kind":"accessDenied","message":"m"})", "kind: unrecognised kind \"accessDenied\""},
      {R"({"kind":7,"message":"m"})", "kind: expected a string"},
      {R"({"kind":"Cancelled","kind":"Cancelled","message":"m"})", "kind: member appears more than once"},
      {R"({"kind":"Network","message":"m","message":"n"})", "message: member appears more than once"},
      {R"({"kind":"AccessDenied"})", "message: is missing from AccessDenied"},
      {R"({"kind":"NoSuchKey","bucket":"b","message":"m"})", "key: is missing from NoSuchKey"},
      {R"({"kind":"Internal","message":null})", "message: expected a string"},
      {R"({"kind":"RegionRedirect","bucket":null,"region":null,"message":"m"})", "bucket: expected a string"},
      {R"({"kind":"Throttled","retryAfterMs":-1,"message":"m"})",
       "retryAfterMs: expected an integer from 0 to 18446744073709551615"},
      {R"({"kind":"Throttled","retryAfterMs":1.5,"message":"m"})",
       "retryAfterMs: expected an integer from 0 to 18446744073709551615"},
      {R"({"kind":"Throttled","retryAfterMs":18446744073709551616,"message":"m"})",
       "retryAfterMs: expected an integer from 0 to 18446744073709551615"},
      {R"({"kind":"PathRejected","key":"k","reason":"traversal","message":"m"})", "reason: unrecognised reason"},
      {R"({"kind":"PathRejected","key":"k","reason":{"Empty":1},"message":"m"})", "reason: unrecognised reason"},
      {R"({"kind":"PathRejected","key":"k","reason":{"Empty":null,"TooLong":null},"message":"m"})",
       "reason: unrecognised reason"},
      {R"(["NoSuchKey","b","m"])", "NoSuchKey takes 3 fields after its kind, got 2"},
      {R"(["RegionRedirect","b","m"])", "RegionRedirect takes 3 fields after its kind, got 2"},
      {R"(["Cancelled","m","x"])", "too many elements for Cancelled"},
      {R"([1,"m"])", "[0]: expected a string"},
      {R"({"kind":"Internal","message":"m")", nullptr},
  };
  for (const Case& c : cases) {
    auto e = parse_core_error(c.text, kCap);
    ASSERT_FALSE(e.has_value()) << c.text;
    // A null expectation marks text that is not complete JSON. That must fail too, but the wording
    // of the description is left open.
    if (c.expected) {
      EXPECT_EQ(e.error().describe(), c.expected) << c.text;
    }
  }
  // The second argument is the path at which the error sits in a larger document. It is put in
  // front of the member name, so a refusal points to the full place: "entries[3].error" plus
  // ".target".
  auto nested = deserialize_core_error(*json::parse_strict(R"({"kind":"Conflict","message":"m"})", {.max_bytes = 99}),
                                       "entries[3].error");
  EXPECT_EQ(nested.error().describe(), "entries[3].error.target: is missing from Conflict");
}

TEST(CoreError, DisplayTexts) {
  struct Case {
    CoreError error;
    const char* display;
  };
  // Some kinds show their fields and leave the message out: the MFA, account mismatch, unknown
  // account, missing bucket, missing key, redirect and not-implemented rows, while cancelled shows
  // neither. The redirect text does not tell which region the bucket is in.
  const Case cases[] = {
      {CoreError::access_denied("No."), "access denied: No."},
      {CoreError::expired_token("m"), "credentials expired: m"},
      {CoreError::invalid_token("m"), "invalid credentials: m"},
      {CoreError::signature_does_not_match("m"), "signature does not match: m"},
      {CoreError::mfa_required("a", "s", "m"), "MFA code required"},
      {CoreError::account_mismatch("111", "222", "m"), "account mismatch: expected 111, got 222"},
      {CoreError::credential_store_unavailable("m"), "credential store unavailable: m"},
      {CoreError::unknown_account_context("acct-x", "m"), "unknown account context acct-x"},
      {CoreError::no_such_bucket("b", "m"), "no such bucket: b"},
      {CoreError::no_such_key("b", "k/x", "m"), "no such key: b/k/x"},
      {CoreError::region_redirect("b", "eu-west-1", "m"), "bucket b is in another region"},
      {CoreError::throttled(5, "m"), "throttled: m"},
      {CoreError::network("m"), "network error: m"},
      {CoreError::path_rejected("grt-1", PathRejectedReason::OutsideGrant, "Pick it again."),
       "path rejected (OutsideGrant): Pick it again."},
      {CoreError::conflict("t", "m"), "conflict: m"},
      {CoreError::cancelled("m"), "cancelled"},
      {CoreError::invalid_input("endpoint.url", "m"), "invalid input (endpoint.url): m"},
      {CoreError::not_implemented("sso_poll", "m"), "not implemented: sso_poll"},
      {CoreError::update_verification_failed("m"), "update verification failed: m"},
      {CoreError::update_unavailable(UpdateUnavailableReason::CheckFailed, "m"), "update unavailable (CheckFailed): m"},
      {CoreError::browser_unavailable("m"), "no browser available: m"},
      {CoreError::internal("m"), "internal error: m"},
  };
  // Stops the build when a kind is added without a display row. It compares counts only, so it
  // does not notice one kind listed twice in place of another.
  static_assert(std::size(cases) == kCoreErrorKindCount);
  for (const Case& c : cases) EXPECT_EQ(core_error_display(c.error), c.display);
  std::string sink = "err=";
  // This overload appends to the caller's string, so the text already in it stays in front.
  core_error_display(CoreError::network("x"), sink);
  EXPECT_EQ(sink, "err=network error: x");
}

TEST(CoreError, DiagnosticForm) {
  // This form resembles JSON but is not: field names are bare and in snake case, texts are quoted
  // and escaped, a reason is a bare name, and a missing value reads "absent".
  EXPECT_EQ(core_error_diagnostic(CoreError::no_such_key("b", "k", "say \"x\"")),
            R"(NoSuchKey {bucket: "b", key: "k", message: "say \"x\""})");
  EXPECT_EQ(core_error_diagnostic(CoreError::path_rejected("k", PathRejectedReason::TooLong, "m")),
            R"(PathRejected {key: "k", reason: TooLong, message: "m"})");
  EXPECT_EQ(core_error_diagnostic(CoreError::throttled(std::nullopt, "m")),
            R"(Throttled {retry_after_ms: absent, message: "m"})");
}

TEST(CoreError, IsAPlainValue) {
  CoreError a = CoreError::no_such_key("b", "k", "m");
  CoreError b = a;
  EXPECT_EQ(a, b);
  // The message takes part in equality: these two errors differ in nothing else.
  EXPECT_NE(a, CoreError::no_such_key("b", "k", "n"));
  // A wait of zero and no wait given are different errors.
  EXPECT_NE(CoreError::throttled(0, "m"), CoreError::throttled(std::nullopt, "m"));
  // Asking for the struct of another kind gives a null pointer, so this check is fatal before the
  // next line dereferences the result.
  ASSERT_NE(b.get_if<errors::NoSuchKey>(), nullptr);
  EXPECT_EQ(b.get_if<errors::NoSuchKey>()->key, "k");
  EXPECT_EQ(b.get_if<errors::Internal>(), nullptr);
  EXPECT_EQ(b.message(), "m");
  // An error can also be built from the struct of its kind with named fields, and it equals the
  // one the factory function makes.
  CoreError designated(errors::InvalidInput{.field = "region", .message = "m"});
  EXPECT_EQ(designated, CoreError::invalid_input("region", "m"));
}

}  // namespace
}  // namespace qv
