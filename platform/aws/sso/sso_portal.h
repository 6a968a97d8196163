// The IAM Identity Center portal operations: ListAccounts and ListAccountRoles (one page, or
// every page through a paginator) and GetRoleCredentials. The access token is the only
// authorisation: it goes in the x-amz-sso_bearer_token header of an unsigned request made
// through a client of portal_config.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/aws/s3/aws_request.h"
#include "platform/aws/sso/sso_rest_json.h"

namespace qv::aws::sso {

struct ListAccountsRequest {
  std::string access_token;
  std::optional<std::string> next_token;
  std::optional<std::int32_t> max_results;
  ~ListAccountsRequest();
};

struct AccountInfo {
  std::optional<std::string> account_id;
  std::optional<std::string> account_name;
};

struct ListAccountsResponse {
  std::vector<AccountInfo> account_list;  // empty when the page has none
  std::optional<std::string> next_token;
};

boost::asio::awaitable<Result<ListAccountsResponse>> list_accounts(const AwsClient& client,
                                                                   ListAccountsRequest request);

struct ListAccountRolesRequest {
  std::string access_token;
  std::string account_id;
  std::optional<std::string> next_token;
  std::optional<std::int32_t> max_results;
  ~ListAccountRolesRequest();
};

struct RoleInfo {
  std::optional<std::string> role_name;
  std::optional<std::string> account_id;
};

struct ListAccountRolesResponse {
  std::vector<RoleInfo> role_list;  // empty when the page has none
  std::optional<std::string> next_token;
};

boost::asio::awaitable<Result<ListAccountRolesResponse>> list_account_roles(const AwsClient& client,
                                                                            ListAccountRolesRequest request);

// At most this many pages of one listing; a service that pages on past it is not followed.
inline constexpr std::size_t kMaxListingPages = 1000;

// Pages one after another, each request carrying the previous page's nextToken. The listing
// ends after a page without a token or with an empty one. A token the listing has already
// sent, or a page past kMaxListingPages, fails it with is_endless_listing (a service that
// repeats itself would otherwise be asked forever). After a failure it ends too.
template <class Request, class Response>
class Paginator {
 public:
  Paginator(AwsClient client, Request first) : client_(std::move(client)), next_(std::move(first)) {}

  // The next page, or none once the listing has ended.
  boost::asio::awaitable<Result<std::optional<Response>>> next();

 private:
  AwsClient client_;
  std::optional<Request> next_;
  std::unordered_set<std::string> sent_;
  std::size_t pages_ = 0;
};

// The failure of a listing whose pages never end.
bool is_endless_listing(const AwsFailure& failure);

using ListAccountsPaginator = Paginator<ListAccountsRequest, ListAccountsResponse>;
using ListAccountRolesPaginator = Paginator<ListAccountRolesRequest, ListAccountRolesResponse>;

extern template class Paginator<ListAccountsRequest, ListAccountsResponse>;
extern template class Paginator<ListAccountRolesRequest, ListAccountRolesResponse>;

struct GetRoleCredentialsRequest {
  std::string access_token;
  std::string account_id;
  std::string role_name;
  ~GetRoleCredentialsRequest();
};

struct RoleCredentials {
  std::optional<std::string> access_key_id;
  std::optional<std::string> secret_access_key;
  std::optional<std::string> session_token;
  std::int64_t expiration = 0;  // milliseconds since the Unix epoch; 0 when absent
  ~RoleCredentials();
};

struct GetRoleCredentialsResponse {
  std::optional<RoleCredentials> role_credentials;
};

boost::asio::awaitable<Result<GetRoleCredentialsResponse>> get_role_credentials(const AwsClient& client,
                                                                                GetRoleCredentialsRequest request);

}  // namespace qv::aws::sso
