/*
 * Tests the rules for single account fields, mostly through tables of one input and its expected
 * result. Validators with different signatures are wrapped into the common Rule type, so one loop
 * can check both the cleaned value and the exact error. Absent optional values and the role
 * duration do not fit that shape and have their own test. Endpoint URLs have a table too, because
 * they pass two stages of checks whose messages differ.
 */
#include "core/accounts/model/validators.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qv::accounts {
namespace {

using Rule = std::function<std::expected<std::string, CoreError>(const std::string&)>;

// Optional-valued rules as text rules: an accepted absence reads as "<none>".
template <class F>
Rule optional_rule(F f) {
  // The wrapped rule is always given a value, even for empty text, so truly absent input has to be
  // tested elsewhere. The result is an expected holding an optional: refused, accepted with text,
  // or accepted as nothing.
  return [f](const std::string& text) -> std::expected<std::string, CoreError> {
    auto out = f(std::optional<std::string>(text));
    if (!out) return std::unexpected(out.error());
    return out->value_or("<none>");
  };
}

struct Case {
  const char* rule_name;
  Rule rule;
  std::string input;
  std::optional<std::string> accepted;  // none: refused
  // The defaults let accepted rows end after four values; field and message are compared for
  // refused rows only.
  std::string field = {};
  std::string message = {};
};

// Counts pieces, not bytes: 128 euro signs are 384 bytes in UTF-8.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(AccountValidators, FieldRules) {
  const Rule name = [](const std::string& t) { return validate_display_name(t); };
  const Rule region = [](const std::string& t) { return validate_aws_region(t); };
  const Rule session = [](const std::string& t) { return validate_role_session_name(t); };
  const Rule role_name = [](const std::string& t) { return validate_role_name(t); };
  const Rule arn = [](const std::string& t) { return validate_role_arn(t); };
  const Rule account = [](const std::string& t) { return validate_account_id(t); };
  const Rule profile = [](const std::string& t) { return validate_profile_name(t); };
  // The flag tells whether the account has a custom endpoint. Without one a key ID is 16 to 128
  // letters and digits; with one it may be as short as 3 and contain some punctuation.
  const Rule key_id = [](const std::string& t) { return validate_access_key_id(t, false); };
  const Rule custom_key_id = [](const std::string& t) { return validate_access_key_id(t, true); };
  const Rule secret = [](const std::string& t) { return validate_secret_access_key(t); };
  const Rule external = optional_rule([](const auto& v) { return validate_external_id(v); });
  const Rule mfa = optional_rule([](const auto& v) { return validate_mfa_serial(v); });
  // Blank text means different things to the optional rules: a session token of spaces is accepted
  // as no token, while an empty MFA serial is refused.
  const Rule token = optional_rule([](const auto& v) { return validate_session_token(v); });

  const std::string kName = "That is not a valid AWS region name.";
  const std::string kSession = "A role session name is 2\u201364 characters of letters, digits and +=,.@-_.";
  const std::string kExternal = "An external ID is 2\u20131224 characters of letters, digits and _+=,.@:/-.";
  const std::string kKeyId = "An access key ID is 16 to 128 letters and digits.";
  const std::string kCustomKeyId = "An access key ID is 3 to 128 characters of letters, digits and -._~.";
  // Most limits are tested on both sides. Names are counted in characters, so 128 euro signs pass
  // and 129 do not, and U+0085 is refused as a control character outside ASCII. Key IDs are
  // trimmed before they are counted: the padded one passes with exactly 16 characters, the one
  // with 15 fails. "AKIA-EXAMPLE-0000" has 17 characters, so it fails for its hyphens and not for
  // its length. A region has at most 32 characters and no hyphen at either end.
  const Case cases[] = {
      {"name", name, "   ", std::nullopt, "displayName", "Enter a name for this account."},
      {"name", name, "  Work  ", "Work"},
      {"name", name, repeat("\u20ac", 128), repeat("\u20ac", 128)},
      {"name", name, repeat("\u20ac", 129), std::nullopt, "displayName", "The name is too long (128 characters maximum)."},
      {"name", name, "a\tb", std::nullopt, "displayName", "The name contains characters that are not allowed."},
      {"name", name, "a\u0085b", std::nullopt, "displayName", "The name contains characters that are not allowed."},
      {"region", region, "us-east-1", "us-east-1"},
      {"region", region, "US-EAST-1", std::nullopt, "region", kName},
      {"region", region, "-us", std::nullopt, "region", kName},
      {"region", region, "us-", std::nullopt, "region", kName},
      {"region", region, "", std::nullopt, "region", kName},
      {"region", region, repeat("a", 32), repeat("a", 32)},
      {"region", region, repeat("a", 33), std::nullopt, "region", kName},
      {"session", session, "a", std::nullopt, "roleSessionName", kSession},
      {"session", session, repeat("a", 65), std::nullopt, "roleSessionName", kSession},
      {"session", session, "me.you@x", "me.you@x"},
      {"session", session, "a:b", std::nullopt, "roleSessionName", kSession},
      {"role name", role_name, "Admin_1", "Admin_1"},
      {"role name", role_name, "a/b", std::nullopt, "roleName", "That is not a valid IAM role name."},
      {"arn", arn, "arn:aws:iam::123456789012:role/x", "arn:aws:iam::123456789012:role/x"},
      {"arn", arn, "aws:iam::1:role/x", std::nullopt, "roleArn",
       "That is not an IAM role ARN (arn:aws:iam::<account>:role/<name>)."},
      {"account", account, "123456789012", "123456789012"},
      {"account", account, "12345678901a", std::nullopt, "accountId", "An AWS account ID is exactly 12 digits."},
      // "_" is allowed in external ids: the service accepts it.
      {"external", external, "a", std::nullopt, "externalId", kExternal},
      {"external", external, "ext_id", "ext_id"},
      {"external", external, "a:b/c", "a:b/c"},
      {"external", external, "a b", std::nullopt, "externalId", kExternal},
      {"mfa", mfa, "arn:aws:iam::123456789012:mfa/alice", "arn:aws:iam::123456789012:mfa/alice"},
      {"mfa", mfa, "", std::nullopt, "mfaSerial", "That is not a valid MFA device serial number or ARN."},
      {"profile", profile, "[dev]", std::nullopt, "profileName", "That is not a valid profile name."},
      {"profile", profile, "dev", "dev"},
      {"key id", key_id, "AKIA EXAMPLE0000000", std::nullopt, "credentials.accessKeyId", kKeyId},
      {"key id", key_id, "  AKIAEXAMPLE00000  ", "AKIAEXAMPLE00000"},
      {"key id", key_id, "AKIAEXAMPLE0000", std::nullopt, "credentials.accessKeyId", kKeyId},
      {"key id", key_id, "minioadmin", std::nullopt, "credentials.accessKeyId", kKeyId},
      {"key id", key_id, "AKIA-EXAMPLE-0000", std::nullopt, "credentials.accessKeyId", kKeyId},
      {"custom key id", custom_key_id, "minioadmin", "minioadmin"},
      {"custom key id", custom_key_id, " S3RVER ", "S3RVER"},
      {"custom key id", custom_key_id, "abc", "abc"},
      {"custom key id", custom_key_id, "ab", std::nullopt, "credentials.accessKeyId", kCustomKeyId},
      {"custom key id", custom_key_id, "key-1.a_b~c", "key-1.a_b~c"},
      {"custom key id", custom_key_id, repeat("k", 128), repeat("k", 128)},
      {"custom key id", custom_key_id, repeat("k", 129), std::nullopt, "credentials.accessKeyId", kCustomKeyId},
      {"custom key id", custom_key_id, "minio admin", std::nullopt, "credentials.accessKeyId", kCustomKeyId},
      {"custom key id", custom_key_id, "minio/admin", std::nullopt, "credentials.accessKeyId", kCustomKeyId},
      {"custom key id", custom_key_id, "minio+admin", std::nullopt, "credentials.accessKeyId", kCustomKeyId},
      {"custom key id", custom_key_id, "cl\u00e9abc", std::nullopt, "credentials.accessKeyId", kCustomKeyId},
      {"secret", secret, " s3cr3t ", "s3cr3t"},
      {"secret", secret, "  ", std::nullopt, "credentials.secretAccessKey", "That is not a valid secret access key."},
      {"token", token, "   ", "<none>"},
      {"token", token, repeat("t", 4096), repeat("t", 4096)},
      {"token", token, repeat("t", 4097), std::nullopt, "credentials.sessionToken", "That is not a valid session token."},
  };
  for (const Case& c : cases) {
    // The input is cut to 40 characters so that the rows with thousands of letters do not flood
    // the output.
    SCOPED_TRACE(std::string(c.rule_name) + " <" + c.input.substr(0, 40) + ">");
    auto out = c.rule(c.input);
    if (c.accepted) {
      ASSERT_TRUE(out) << core_error_display(out.error());
      EXPECT_EQ(*out, *c.accepted);
    } else {
      ASSERT_FALSE(out) << *out;
      // The whole error is compared, so a right message on the wrong field fails as well.
      EXPECT_EQ(out.error(), CoreError::invalid_input(c.field, c.message));
    }
  }
}

// The limits are inclusive: 900 seconds are 15 minutes and 43200 are 12 hours, and the values just
// outside, 899 and 43201, are refused. No duration gives the default of 3600.
TEST(AccountValidators, RoleDurationAndAbsentOptionals) {
  EXPECT_EQ(validate_role_duration(std::nullopt), 3600u);
  EXPECT_EQ(validate_role_duration(900u), 900u);
  EXPECT_EQ(validate_role_duration(43200u), 43200u);
  for (std::uint32_t refused : {0u, 899u, 43201u}) {
    EXPECT_EQ(validate_role_duration(refused).error(),
              CoreError::invalid_input("durationSeconds", "A role session lasts between 15 minutes and 12 hours."));
  }
  // value() throws if the rule refused, so these lines check two things: absence is accepted, and
  // it stays absent instead of turning into empty text.
  EXPECT_FALSE(validate_optional_region(std::nullopt).value());
  EXPECT_FALSE(validate_external_id(std::nullopt).value());
  EXPECT_FALSE(validate_mfa_serial(std::nullopt).value());
  EXPECT_FALSE(validate_session_token(std::nullopt).value());
  EXPECT_FALSE(validate_account_endpoint(std::nullopt).value());
}

// A new endpoint is first parsed as a URL and then put through the stricter text check. The result
// is the text to be stored, with its trailing slashes removed.
TEST(AccountValidators, EndpointsOfNewAccounts) {
  struct EndpointCase {
    std::string url;
    std::optional<std::string> stored;
    std::string message = {};
  };
  const std::string kPlain = "A plain http endpoint is only allowed for localhost. Use https.";
  const std::string kScheme = "An endpoint URL must start with https:// (or http:// for localhost).";
  // Port and path are kept and all trailing slashes go, so "//" at the end leaves nothing. A bare
  // "?" or "#" is refused even with nothing behind it. Percent escapes are kept in the path but
  // refused in the host. In the row with the non-ASCII host the literal is split in two because
  // the "c" that follows is a hex digit and would otherwise be read as part of the escape.
  const EndpointCase cases[] = {
      {"https://s3.example.com//", "https://s3.example.com"},
      {"https://s3.example.com:8443/base/", "https://s3.example.com:8443/base"},
      {"http://localhost:9000", "http://localhost:9000"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://10.0.0.5", std::nullopt, kPlain},
      {"ftp://example.com", std::nullopt, kScheme},
      {"https://user@example.com", std::nullopt, "The endpoint URL must not contain a user name or password."},
      {"https://example.com/?", std::nullopt, "The endpoint URL must not contain a query string or fragment."},
      {"https://example.com#", std::nullopt, "The endpoint URL must not contain a query string or fragment."},
      {"not a url", std::nullopt, "That is not a valid URL."},
      // Accepted by the URL parser yet refused by the check every later use makes: refused now,
      // so no account is added that all of its requests would refuse.
      {"HTTPS://example.com", std::nullopt, kScheme},
      {"http://127.0.0.2:9000", std::nullopt, "A plain http:// endpoint is only allowed for localhost."},
      {"http://LOCALHOST:9000", std::nullopt, "A plain http:// endpoint is only allowed for localhost."},
      {"https://example.com/a b", std::nullopt,
       "An endpoint URL must not contain spaces, backslashes or control characters."},
      // The parser would drop or decode these, so the stored host would not be the one asked.
      {"https://exa\tmple.com", std::nullopt,
       "An endpoint URL must not contain spaces, backslashes or control characters."},
      {"https://example.com/\x7f", std::nullopt,
       "An endpoint URL must not contain spaces, backslashes or control characters."},
      {"https://exa%6Dple.com", std::nullopt, "That is not a valid URL."},
      {"https://b\xC3\xBC" "cher.example", std::nullopt, "That is not a valid URL."},
      {"https://example.com/p%20ath", "https://example.com/p%20ath"},
  };
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(c.url);
    // The path style flag is set in each row to check that it comes through unchanged.
    auto out = validate_account_endpoint(EndpointConfig{c.url, true});
    if (c.stored) {
      ASSERT_TRUE(out) << core_error_display(out.error());
      // The first star opens the expected, the second the optional inside it.
      EXPECT_EQ(**out, (EndpointConfig{*c.stored, true}));
    } else {
      ASSERT_FALSE(out) << (*out)->url;
      EXPECT_EQ(out.error(), CoreError::invalid_input("endpoint.url", c.message));
    }
  }
}

}  // namespace
}  // namespace qv::accounts
