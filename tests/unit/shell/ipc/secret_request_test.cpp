// Requests that carry secrets leave no copy in the call once decoded.
#include <gtest/gtest.h>

#include "core/accounts/connect/mfa_submit.h"
#include "core/accounts/edit/add_request.h"
#include "shell/ipc/command.h"

namespace qv::ipc {
namespace {

// Searches the serialized text, so a secret is found at any depth and under any member name. Use
// needles without quotes or backslashes, which JSON escapes.
bool holds_text(const json::Value& v, const std::string& needle) { return v.dump().find(needle) != std::string::npos; }

// Three calls cover a nested secret, a top-level one and a request that is refused. The needle for
// the first stops before the secret's slash, so the result does not depend on how the dump writes
// slashes.
TEST(SecretRequests, DecodedOrRefusedTheCallsCopyIsWiped) {
  CommandCall add{"accounts_add", nullptr,
                  json::Value::parse(R"({"source":"AccessKey","displayName":"A","region":"eu-west-1","credentials":{
                    "accessKeyId":"AKIAEXAMPLEKEY000000","secretAccessKey":"wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"}})"),
                  nullptr};
  auto decoded = decode_secret_request<accounts::AddAccountRequest>(add, accounts::read_add_account_request);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text;
  EXPECT_FALSE(holds_text(add.request, "wJalrXUtnFEMI")) << add.request.dump();

  CommandCall mfa{"accounts_submit_mfa", nullptr, json::Value::parse(R"({"accountContextId":"acct-1","tokenCode":"123456"})"),
                  nullptr};
  auto submitted = decode_secret_request<accounts::SubmitMfaRequest>(mfa, accounts::read_submit_mfa_request);
  ASSERT_TRUE(submitted.has_value());
  // The decoded value must still hold the code after the call's own copy is wiped.
  EXPECT_EQ(submitted->token_code, "123456");
  EXPECT_FALSE(holds_text(mfa.request, "123456")) << mfa.request.dump();

  CommandCall refused{"accounts_add", nullptr, json::Value::parse(R"({"source":"AccessKey","credentials":{"secretAccessKey":"leftover-secret"}})"),
                      nullptr};
  // Decoding fails here, and the wipe has to happen on that way out too.
  EXPECT_FALSE(decode_secret_request<accounts::AddAccountRequest>(refused, accounts::read_add_account_request));
  EXPECT_FALSE(holds_text(refused.request, "leftover-secret"));
}

}  // namespace
}  // namespace qv::ipc
