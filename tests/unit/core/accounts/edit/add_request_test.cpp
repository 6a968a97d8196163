/*
 * Covers the JSON edge of the account code in both directions: request text is parsed and read
 * into one alternative of AddAccountRequest, and an AccountView is written back to text. Accepted
 * requests are inspected through std::get, which throws if the wrong alternative was chosen.
 * Refusals are matched by a part of their message, while the written view is compared as exact
 * text.
 */
#include "core/accounts/edit/add_request.h"

#include <gtest/gtest.h>

#include "core/accounts/registry/account_view.h"

namespace qv::accounts {
namespace {

// The texts used in this file are all well-formed JSON, so a refusal comes from the reader's shape
// checks and not from the parser.
std::expected<AddAccountRequest, json::ReadError> read(const std::string& text) {
  return read_add_account_request(json::Value::parse(text), "");
}

// Reading checks shapes, not values: an empty display name, the region "r" and a duration of 0 all
// pass here.
TEST(AddAccountRequestReader, ShapesThatAreRead) {
  auto env = read(R"({"source":"Environment","displayName":"E"})");
  ASSERT_TRUE(env);
  EXPECT_FALSE(std::get<EnvironmentRequest>(*env).region);

  // A null region reads the same as the missing one above: no value.
  auto profile = read(R"({"source":"Profile","displayName":"P","profileName":"dev","region":null})");
  ASSERT_TRUE(profile);
  EXPECT_FALSE(std::get<ProfileRequest>(*profile).region);

  // Keys that belong to other sources, and unknown keys inside the credentials, are ignored rather
  // than refused.
  auto keys = read(R"({"source":"AccessKey","displayName":"","region":"r","accountContextId":"x","profileName":"y",)"
                   R"("credentials":{"accessKeyId":"a","secretAccessKey":"s","sessionToken":null,"extra":1}})");
  ASSERT_TRUE(keys) << keys.error().describe();
  const auto& access = std::get<AccessKeyRequest>(*keys);
  EXPECT_EQ(access.credentials.access_key_id, "a");
  EXPECT_FALSE(access.credentials.session_token);
  EXPECT_FALSE(access.endpoint);

  // The whole unsigned 32-bit range is read, up to 4294967295, and null counts as absent. The
  // limits on a role's duration are not applied at this stage.
  for (const char* duration : {"3600", "0", "4294967295", "null"}) {
    auto role = read(std::string(R"({"source":"AssumeRole","displayName":"R","sourceAccountContextId":"acct-1",)") +
                     R"("roleArn":"arn","durationSeconds":)" + duration + "}");
    ASSERT_TRUE(role) << duration;
  }
  // An SSO request has no endpoint, so the key is skipped even though its value is not an object.
  auto sso = read(R"({"source":"Sso","displayName":"S","startUrl":"u","ssoRegion":"r","accountId":"a","roleName":"n",)"
                  R"("endpoint":"ignored"})");
  ASSERT_TRUE(sso);
}

TEST(AddAccountRequestReader, ShapesThatAreRefused) {
  // Both texts are open beginnings that a case completes. The second has already closed its
  // credentials object but has no region yet, so adding just "}" gives the missing region case.
  const std::string role = R"({"source":"AssumeRole","displayName":"R","sourceAccountContextId":"a","roleArn":"arn",)";
  const std::string keys = R"({"source":"AccessKey","displayName":"K","credentials":{"accessKeyId":"a","secretAccessKey":"s"})";
  // Source names are case-sensitive, so "environment" is unknown and the message lists the valid
  // ones. A duration must be written as an integer: 3600.0 is refused although it is whole, and
  // 4294967296 is one above the 32-bit maximum. The text "false" is not taken as a boolean.
  struct Case {
    std::string text;
    std::string names;  // a text the reader's message must contain
  } cases[] = {
      {"null", "internally tagged enum AddAccountRequest"},
      {R"({"displayName":"x"})", "source"},
      {R"({"source":1,"displayName":"x"})", "variant identifier"},
      {R"({"source":"environment","displayName":"x"})", "`Profile`, `AccessKey`, `AssumeRole`, `Sso`, `Environment`"},
      {keys + "}", "region"},
      {R"({"source":"AccessKey","displayName":"K","region":"r","credentials":null})", "credentials"},
      {R"({"source":"Environment","displayName":null})", "displayName"},
      {keys + R"(,"region":"r","endpoint":{"url":"u"}})", "forcePathStyle"},
      {keys + R"(,"region":"r","endpoint":{"url":"u","forcePathStyle":"false"}})", "forcePathStyle"},
      {role + R"("durationSeconds":3600.0})", "durationSeconds"},
      {role + R"("durationSeconds":"3600"})", "durationSeconds"},
      {role + R"("durationSeconds":-1})", "durationSeconds"},
      {role + R"("durationSeconds":4294967296})", "durationSeconds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto out = read(c.text);
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().describe().find(c.names), std::string::npos) << out.error().describe();
  }
}

// Comparing the full text fixes the key order and shows that unset optionals are written as null
// instead of being left out. An empty prefix stays an empty string.
TEST(AccountViewJson, EveryKeyInOrderWithNulls) {
  AccountView view;
  view.account_context_id = "acct-1";
  view.display_name = "A \"quoted\" name";
  view.source = CredentialSource::AssumeRole;
  view.status = AccountStatus::NeedsInteraction;
  view.endpoint = EndpointConfig{"http://localhost:9000", false};
  view.last_connected_at = -5;
  view.locations = {ManualLocation{"l1", "b", "", std::nullopt}};
  EXPECT_EQ(account_view_to_value(view).value(),
            R"({"accountContextId":"acct-1","displayName":"A \"quoted\" name","source":"AssumeRole",)"
            R"("status":"NeedsInteraction","accountId":null,"principalArn":null,"region":null,)"
            R"("endpoint":{"url":"http://localhost:9000","forcePathStyle":false},"credentialsExpireAt":null,)"
            R"("lastConnectedAt":-5,"plaintextOnDisk":false,"sessionOnly":false,)"
            R"("locations":[{"locationId":"l1","bucket":"b","prefix":"","region":null}]})");
  EXPECT_EQ(account_views_to_value({}).value(), "[]");
  EXPECT_TRUE(location_log_labels({}).empty());
  // Bucket and prefix are joined by a slash, which stays when the prefix is empty.
  const auto labels = location_log_labels({ManualLocation{"l1", "bucket", "", std::nullopt}});
  EXPECT_EQ(labels, (std::vector<std::string>{"bucket/"}));
}

}  // namespace
}  // namespace qv::accounts
