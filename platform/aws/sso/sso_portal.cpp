/*
 * Lists the accounts and roles open to a signed-in user and fetches credentials for one role. Each
 * operation builds a GET carrying the access token as a header, adds its query parameters, and
 * decodes the JSON answer into a response struct. Paginator sits on top of the two listings: it
 * holds the next request to send, a page count and the tokens already used, and every call to
 * next() fetches one page. It ends on a missing or empty token, on an error, or when the service
 * would keep it going for ever.
 */
#include "platform/aws/sso/sso_portal.h"

#include "base/json/decode.h"
#include "base/json/wipe_strings.h"
#include "base/secure/wipe.h"

namespace qv::aws::sso {

namespace {

AwsRequest portal_get(std::string path, const std::string& access_token) {
  AwsRequest r;
  r.method = "GET";
  r.path = std::move(path);
  r.headers.push_back({"x-amz-sso_bearer_token", access_token});
  return r;
}

void add_paging(AwsRequest& r, const std::optional<std::string>& next_token, std::optional<std::int32_t> max_results) {
  if (max_results) r.query.push_back({"max_result", std::to_string(*max_results)});
  if (next_token) r.query.push_back({"next_token", *next_token});
}

// The path locates this element within the answer, so a decode error can say which entry was
// wrong.
std::expected<AccountInfo, json::ReadError> decode_account(const json::Value& v, const std::string& path) {
  AccountInfo a;
  json::ObjectReader r(v, path);
  r.optional("accountId", a.account_id).optional("accountName", a.account_name);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return a;
}

std::expected<RoleInfo, json::ReadError> decode_role(const json::Value& v, const std::string& path) {
  RoleInfo role;
  json::ObjectReader r(v, path);
  r.optional("roleName", role.role_name).optional("accountId", role.account_id);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return role;
}

// Turns a decoder for one element into a decoder for a whole list, in the (value, path) form that
// ObjectReader::optional calls.
template <class T, class Decoder>
auto list_of(Decoder decoder) {
  return [decoder](const json::Value& v, const std::string& path) { return json::decode_list<T>(v, path, decoder); };
}

AwsFailure unexpected_answer(const json::ReadError& e) {
  return malformed_answer("unexpected answer: " + e.describe());
}

// A code of this program's own rather than one the service sends, so that callers can tell a
// runaway listing from other malformed answers.
constexpr std::string_view kEndlessListing = "QuorvaneEndlessListing";

AwsFailure endless_listing(std::string message) {
  AwsFailure f = malformed_answer(std::move(message));
  f.code = std::string(kEndlessListing);
  return f;
}

}  // namespace

ListAccountsRequest::~ListAccountsRequest() { secure::wipe(access_token); }
ListAccountRolesRequest::~ListAccountRolesRequest() { secure::wipe(access_token); }
GetRoleCredentialsRequest::~GetRoleCredentialsRequest() { secure::wipe(access_token); }
RoleCredentials::~RoleCredentials() {
  secure::wipe(secret_access_key);
  secure::wipe(session_token);
}

boost::asio::awaitable<Result<ListAccountsResponse>> list_accounts(const AwsClient& client,
                                                                   ListAccountsRequest request) {
  auto r = portal_get("/assignment/accounts", request.access_token);
  add_paging(r, request.next_token, request.max_results);
  auto op = send_json(client, std::move(r));
  auto answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  ListAccountsResponse out;
  std::optional<std::vector<AccountInfo>> accounts;
  json::ObjectReader reader(*answer);
  reader.optional("accountList", accounts, list_of<AccountInfo>(decode_account)).optional("nextToken", out.next_token);
  if (auto done = reader.finish(); !done) co_return std::unexpected(unexpected_answer(done.error()));
  // An absent or null accountList is not an error; the response then keeps its initial list.
  if (accounts) out.account_list = std::move(*accounts);
  co_return out;
}

boost::asio::awaitable<Result<ListAccountRolesResponse>> list_account_roles(const AwsClient& client,
                                                                            ListAccountRolesRequest request) {
  auto r = portal_get("/assignment/roles", request.access_token);
  r.query.push_back({"account_id", request.account_id});
  add_paging(r, request.next_token, request.max_results);
  auto op = send_json(client, std::move(r));
  auto answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  ListAccountRolesResponse out;
  std::optional<std::vector<RoleInfo>> roles;
  json::ObjectReader reader(*answer);
  reader.optional("roleList", roles, list_of<RoleInfo>(decode_role)).optional("nextToken", out.next_token);
  if (auto done = reader.finish(); !done) co_return std::unexpected(unexpected_answer(done.error()));
  if (roles) out.role_list = std::move(*roles);
  co_return out;
}

namespace {

// These overloads let the Paginator template pick the operation from the request type. The request
// is taken by value, so the paginator keeps its own for the following page.
boost::asio::awaitable<Result<ListAccountsResponse>> fetch_page(const AwsClient& client, ListAccountsRequest r) {
  return list_accounts(client, std::move(r));
}
boost::asio::awaitable<Result<ListAccountRolesResponse>> fetch_page(const AwsClient& client,
                                                                    ListAccountRolesRequest r) {
  return list_account_roles(client, std::move(r));
}

}  // namespace

template <class Request, class Response>
boost::asio::awaitable<Result<std::optional<Response>>> Paginator<Request, Response>::next() {
  // next_ is empty once the listing has ended, for whatever reason. A call after a failure
  // therefore yields nullopt, not the same error again.
  if (!next_) co_return std::nullopt;
  // Counted before sending, so the page after the last permitted one is refused without a request.
  if (++pages_ > kMaxListingPages) {
    next_.reset();
    co_return std::unexpected(
        endless_listing("the listing went on past " + std::to_string(kMaxListingPages) + " pages"));
  }
  // Recorded before the fetch so that a page naming its own token is caught as well. If page one
  // names "A" and the page fetched with "A" names "A" or leads back to it through "B", the listing
  // stops.
  if (next_->next_token) sent_.insert(*next_->next_token);
  auto op = fetch_page(client_, *next_);
  auto page = co_await std::move(op);
  // Dropping the request ends the listing, with no resuming from the failed page, and its
  // destructor wipes the access token.
  if (!page) {
    next_.reset();
    co_return std::unexpected(std::move(page.error()));
  }
  // A reference into the page, so the token has to be copied into the next request before the page
  // is moved out at the end.
  const std::optional<std::string>& token = page->next_token;
  if (!token || token->empty()) {
    next_.reset();
  } else if (sent_.contains(*token)) {
    next_.reset();
    co_return std::unexpected(endless_listing("the service named a page it had already given"));
  } else {
    next_->next_token = token;
  }
  co_return std::optional<Response>(std::move(*page));
}

// The class is checked along with the code, so a failure of another class that happens to carry
// the same text does not match.
bool is_endless_listing(const AwsFailure& failure) {
  return failure.failure_class == FailureClass::Response && failure.code == kEndlessListing;
}

// The body of next() is visible only in this source file, so both instantiations are made here for
// other callers to link against. A new listing needs its own line here and a fetch_page overload.
template class Paginator<ListAccountsRequest, ListAccountsResponse>;
template class Paginator<ListAccountRolesRequest, ListAccountRolesResponse>;

boost::asio::awaitable<Result<GetRoleCredentialsResponse>> get_role_credentials(const AwsClient& client,
                                                                                GetRoleCredentialsRequest request) {
  auto r = portal_get("/federation/credentials", request.access_token);
  r.query.push_back({"account_id", request.account_id});
  r.query.push_back({"role_name", request.role_name});
  auto op = send_json(client, std::move(r));
  auto answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  GetRoleCredentialsResponse out;
  json::ObjectReader reader(*answer);
  // An absent or null roleCredentials still counts as success, with role_credentials left as it
  // was constructed, so the caller has to check for it.
  if (const auto* rc = reader.member("roleCredentials"); rc && !rc->is_null()) {
    RoleCredentials c;
    std::optional<std::int64_t> expiration;
    json::ObjectReader inner(*rc, "roleCredentials");
    inner.optional("accessKeyId", c.access_key_id)
        .optional("secretAccessKey", c.secret_access_key)
        .optional("sessionToken", c.session_token)
        .optional("expiration", expiration);
    auto done = inner.finish();
    // By now the values are in c, and rc points into the tree being cleared, so nothing may be
    // read through it afterwards. Wiping ahead of the error check covers the rejected answer too.
    json::wipe_strings(*answer);
    if (!done) co_return std::unexpected(unexpected_answer(done.error()));
    // 0 stands for an expiration the answer did not give.
    c.expiration = expiration.value_or(0);
    out.role_credentials = std::move(c);
  } else {
    json::wipe_strings(*answer);
  }
  co_return out;
}

}  // namespace qv::aws::sso
