// The portal operations against the IAM Identity Center fake: paging, the bearer token and
// the portal's refusals.
#include <gtest/gtest.h>

#include "platform/aws/sso/sso_portal.h"
#include "sso_test_support.h"

namespace qv::aws::test {
namespace {

using namespace qv::aws::sso;

// Five accounts at two per page give pages of 2, 2 and 1. The third has an empty name and the
// fourth none at all, which must stay distinct. The second has no roles, for the empty listing and
// the forbidden role.
constexpr const char* kAccounts = R"({"accounts": [
  {"accountId": "111111111111", "accountName": "One", "roles": ["Admin", "ReadOnly", "Billing"]},
  {"accountId": "222222222222", "accountName": "Two", "roles": []},
  {"accountId": "333333333333", "accountName": "", "roles": ["Admin"]},
  {"accountId": "444444444444", "roles": ["Admin"]},
  {"accountId": "555555555555", "accountName": "Five", "roles": ["Admin"]}],
  "settings": {"page_size": 2}})";

// Each test starts with these accounts loaded and a fresh access token from a sign-in, which the
// portal calls send as their bearer token.
class SsoPortalTest : public SsoTest {
 protected:
  void SetUp() override {
    start(kAccounts);
    token_ = sign_in().access_token.value_or("");
    // A fatal failure in SetUp keeps the test body from running, so a broken sign-in is reported
    // here and not as a string of refused portal calls.
    ASSERT_FALSE(token_.empty());
  }
  std::string token_;
};

TEST_F(SsoPortalTest, ListAccountsFollowsNextTokenToTheLastPage) {
  ListAccountsPaginator pages(portal(), {token_, {}, {}});
  std::vector<std::size_t> sizes;
  std::vector<AccountInfo> all;
  // next() has two layers: the outer result says whether the call failed, and the inner optional
  // is empty once the listing is done. Both have to be checked before the page is used.
  for (;;) {
    auto page = run(pages.next());
    ASSERT_TRUE(page.has_value()) << describe(page.error());
    if (!*page) break;
    sizes.push_back((*page)->account_list.size());
    for (auto& a : (*page)->account_list) all.push_back(a);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 2, 1}));
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].account_id, "111111111111");
  EXPECT_EQ(all[2].account_name, "") << "an empty name stays a name";
  EXPECT_FALSE(all[3].account_name.has_value());
  EXPECT_EQ(all[4].account_id, "555555555555");

  auto sent = peer_->requests("ListAccounts");
  ASSERT_EQ(sent.size(), 3u);
  // The first request has no query at all, because an unset token and page size are left out.
  // Later requests carry the token from the page before.
  EXPECT_EQ(sent[0]["query"], "");
  EXPECT_TRUE(sent[1]["query"].get<std::string>().starts_with("next_token="));
  for (const auto& r : sent) {
    EXPECT_EQ(r["headers"].value("x-amz-sso_bearer_token", ""), token_);
    EXPECT_FALSE(r["headers"].contains("authorization"));
  }

  // Calls the operation without the paginator. A max_result of 1 takes precedence over the peer's
  // page size of 2, and next_token is set because four accounts remain.
  auto one = run(list_accounts(portal(), {token_, {}, 1}));
  ASSERT_TRUE(one.has_value()) << describe(one.error());
  EXPECT_EQ(one->account_list.size(), 1u);
  EXPECT_TRUE(one->next_token.has_value());
  EXPECT_EQ(peer_->requests("ListAccounts").back()["query"], "max_result=1");
}

TEST_F(SsoPortalTest, ListAccountRolesPagesOneAccount) {
  // Three roles at two per page need two pages, and the service's order is kept across them.
  ListAccountRolesPaginator pages(portal(), {token_, "111111111111", {}, {}});
  std::vector<std::string> roles;
  int page_count = 0;
  for (;;) {
    auto page = run(pages.next());
    ASSERT_TRUE(page.has_value()) << describe(page.error());
    if (!*page) break;
    ++page_count;
    for (auto& r : (*page)->role_list) {
      EXPECT_EQ(r.account_id, "111111111111");
      roles.push_back(r.role_name.value_or("?"));
    }
  }
  EXPECT_EQ(page_count, 2);
  EXPECT_EQ(roles, (std::vector<std::string>{"Admin", "ReadOnly", "Billing"}));

  // An account without roles is a success with an empty list and no next token, not an error.
  auto none = run(list_account_roles(portal(), {token_, "222222222222", {}, {}}));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->role_list.empty());
  EXPECT_FALSE(none->next_token.has_value());
}

TEST_F(SsoPortalTest, PaginatorFailsWhenTheServiceRepeatsItsToken) {
  // The first page succeeds and brings a token. The second request is answered with that same
  // token, so the paginator reports a failure in place of a second page: one page counted, two
  // requests sent.
  peer_->settings({{"repeat_next_token", true}});
  ListAccountsPaginator pages(portal(), {token_, {}, {}});
  int count = 0;
  for (;;) {
    auto page = run(pages.next());
    if (!page) {
      EXPECT_TRUE(is_endless_listing(page.error()));
      break;
    }
    ASSERT_TRUE(*page) << "a repeating listing does not end as if it were whole";
    ASSERT_LT(++count, 10) << "the paginator must not ask forever";
  }
  EXPECT_EQ(count, 1);
  EXPECT_EQ(peer_->requests("ListAccounts").size(), 2u);
  // After the failure the paginator is finished, and next() reports a normal end. A caller must
  // therefore act on the error when it first appears, as it is not repeated.
  auto after = run(pages.next());
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
}

TEST_F(SsoPortalTest, RefusedTokenFailsThePageAndEndsTheListing) {
  // Expires the tokens on the peer's side; token_ still holds the old value, so the portal is the
  // one to refuse it.
  peer_->control("POST", "sso/expire_tokens");
  ListAccountsPaginator pages(portal(), {token_, {}, {}});
  auto page = run(pages.next());
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().failure_class, FailureClass::Service);
  EXPECT_EQ(page.error().code.value_or(""), "UnauthorizedException");
  EXPECT_EQ(page.error().response->status, 401);
  auto after = run(pages.next());
  ASSERT_TRUE(after.has_value());
  EXPECT_FALSE(after->has_value());
  // One request in total shows two things: the 401 was not retried, and next() after the failure
  // sent nothing.
  EXPECT_EQ(peer_->requests("ListAccounts").size(), 1u);
}

TEST_F(SsoPortalTest, GetRoleCredentials) {
  // expiration is compared as milliseconds since the Unix epoch. The expected lifetime is 3600e3
  // ms, one hour, and the 60e3 ms margin allows for a slow run.
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  auto creds = run(get_role_credentials(portal(), {token_, "111111111111", "ReadOnly"}));
  ASSERT_TRUE(creds.has_value()) << describe(creds.error());
  ASSERT_TRUE(creds->role_credentials.has_value());
  const auto& rc = *creds->role_credentials;
  EXPECT_FALSE(rc.access_key_id.value_or("").empty());
  EXPECT_FALSE(rc.secret_access_key.value_or("").empty());
  EXPECT_FALSE(rc.session_token.value_or("").empty());
  EXPECT_NEAR(static_cast<double>(rc.expiration - now_ms), 3600e3, 60e3);
  auto sent = peer_->requests("GetRoleCredentials");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["query"], "account_id=111111111111&role_name=ReadOnly");
  EXPECT_EQ(sent[0]["headers"].value("x-amz-sso_bearer_token", ""), token_);

  // The two refusals differ by what the peer knows: account 222222222222 exists but has no Admin
  // role, which is forbidden, while 999999999999 is not in the list and is not found.
  auto forbidden = run(get_role_credentials(portal(), {token_, "222222222222", "Admin"}));
  ASSERT_FALSE(forbidden.has_value());
  EXPECT_EQ(forbidden.error().code.value_or(""), "ForbiddenException");
  EXPECT_EQ(forbidden.error().response->status, 403);
  auto missing = run(get_role_credentials(portal(), {token_, "999999999999", "Admin"}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code.value_or(""), "ResourceNotFoundException");
}

TEST_F(SsoPortalTest, ThrottlingIsRetried) {
  // The fault answers one request, so the second attempt gets the credentials after one wait. A
  // 429 is retried, unlike the 401 of a refused token.
  peer_->fault({{"operation", "GetRoleCredentials"}, {"status", 429}, {"code", "TooManyRequestsException"}});
  auto creds = run(get_role_credentials(portal(), {token_, "111111111111", "Admin"}));
  ASSERT_TRUE(creds.has_value()) << describe(creds.error());
  EXPECT_EQ(peer_->requests("GetRoleCredentials").size(), 2u);
  EXPECT_EQ(delays_->size(), 1u);
}

}  // namespace
}  // namespace qv::aws::test
