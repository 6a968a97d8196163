/*
 * Runs an IAM Identity Center sign-in from the start request to the list of roles. A start
 * registers a client and leaves a flow in the shared table, holding either a loopback listener's
 * callback or a device code. Polls look that flow up by id, exchange its grant for a token, remove
 * it, keep the session and list the roles. The table's mutex guards lookups and changes, and is
 * released around the browser launch and the calls to the service.
 */
#include "core/accounts/sso/sso_signin.h"

#include <boost/asio/this_coro.hpp>

#include <algorithm>

#include "base/async/timeout.h"
#include "core/accounts/model/aws_call_failure.h"
#include "core/accounts/model/validators.h"
#include "core/accounts/sso/sso_clients.h"
#include "core/accounts/sso/sso_log.h"
#include "core/accounts/sso/sso_loopback.h"
#include "core/accounts/sso/sso_pkce.h"
#include "core/accounts/sso/sso_tokens.h"
#include "core/log/log.h"
#include "platform/aws/sso/sso_portal.h"

namespace qv::accounts {
namespace {

namespace asio = boost::asio;
using StartResult = std::expected<SsoStartResponse, CoreError>;
using PollResult = std::expected<SsoPollResponse, CoreError>;

// Answers both an id the table does not hold and a flow removed while its token request was under
// way.
CoreError sso_flow_gone() {
  return CoreError::invalid_input("ssoFlowId", "That sign-in is no longer in progress. Start again.");
}

// A portal that pages on for ever gets this, not the generic text of an unreadable answer.
CoreError sso_listing_failure(const aws::AwsFailure& failure) {
  if (aws::sso::is_endless_listing(failure)) {
    return CoreError::internal(
        "IAM Identity Center kept sending more pages of accounts or roles; the list was stopped.");
  }
  return map_aws_sdk_error(failure, {});
}

CoreError sso_listener_stopped() {
  return CoreError::internal("The sign-in listener stopped before the browser came back.");
}

// Stores the flow under its id, then opens the browser at `url` when the switch says so.
asio::awaitable<std::expected<void, CoreError>> store_flow_and_open_browser(const SsoSignIn& signin, SsoFlow flow,
                                                                            std::string url) {
  {
    // The guard ends with this block, so the table is unlocked before the browser launch, which
    // can take up to kSsoBrowserWait.
    auto locking = signin.flows->mutex().lock();
    auto guard = co_await std::move(locking);
    if (!guard) co_return std::unexpected(CoreError::cancelled("The sign-in was cancelled."));
    // The flow's age counts from here, so the client registration and the wait for the lock do not
    // use up its lifetime.
    flow.created_at = signin.sessions->wall_now();
    std::string id = flow.flow_id;
    signin.flows->insert(std::move(id), std::move(flow));
  }
  // The flow is in the table by now, so a poll that comes during the launch finds it. A browser
  // that does not open does not fail the start: the caller still gets the URL.
  if (signin.open_browser) {
    auto opening = open_sso_browser(signin, std::move(url));
    co_await std::move(opening);
  }
  co_return std::expected<void, CoreError>{};
}

// Each field the flow needs is checked before anything is stored, so an unusable answer from the
// service leaves no flow behind.
asio::awaitable<StartResult> start_device_authorization(const SsoSignIn& signin, std::string flow_id,
                                                        std::string start_url, std::string sso_region) {
  auto registering = register_sso_client(signin.sessions, sso_region, start_url, std::nullopt);
  auto registration = co_await std::move(registering);
  if (!registration) co_return std::unexpected(std::move(registration.error()));

  aws::AwsClient oidc = sso_oidc_client(*signin.sessions, sso_region);
  aws::sso::StartDeviceAuthorizationRequest request;
  request.client_id = registration->client_id;
  request.client_secret = registration->client_secret;
  request.start_url = start_url;
  auto call = aws::sso::start_device_authorization(oidc, std::move(request));
  auto answer = co_await std::move(call);
  if (!answer) co_return std::unexpected(map_aws_sdk_error(answer.error(), {}));
  if (!answer->device_code)
    co_return std::unexpected(CoreError::internal("IAM Identity Center returned no device code."));
  if (!answer->user_code) co_return std::unexpected(CoreError::internal("IAM Identity Center returned no user code."));
  std::optional<std::string> verification =
      answer->verification_uri_complete ? answer->verification_uri_complete : answer->verification_uri;
  if (!verification) {
    co_return std::unexpected(CoreError::internal("IAM Identity Center returned no verification URL."));
  }
  // It goes to the browser opener and the page: only a web address, never a file or an option.
  verification = sso_verification_url(*verification, signin.sessions->endpoints().oidc.has_value());
  if (!verification) {
    co_return std::unexpected(
        CoreError::internal("IAM Identity Center returned a verification URL that is not https."));
  }
  // A positive interval is used as sent, zero becomes 1 so that polling keeps a pause, and a
  // negative one becomes 5: 7 gives 7, 0 gives 1 and -1 gives 5.
  const std::uint32_t interval = answer->interval > 0    ? static_cast<std::uint32_t>(answer->interval)
                                 : answer->interval == 0 ? 1u
                                                         : 5u;
  // The flow ends at kSsoFlowLifetime whatever the service allows its device code.
  const std::int64_t flow_end = kSsoFlowLifetime.count();
  // A negative expires_in gives the full flow lifetime and a longer one is cut to it, so the page
  // is not promised time in which a poll would already drop the flow. Zero stays zero.
  const std::int64_t lifetime =
      answer->expires_in >= 0 ? std::min<std::int64_t>(answer->expires_in, flow_end) : flow_end;

  SsoFlow flow;
  flow.flow_id = flow_id;
  flow.start_url = start_url;
  flow.registration = std::move(*registration);
  flow.sso_region = sso_region;
  flow.grant = SsoDeviceCodeGrant(*answer->device_code);
  auto storing = store_flow_and_open_browser(signin, std::move(flow), *verification);
  if (auto stored = co_await std::move(storing); !stored) co_return std::unexpected(std::move(stored.error()));
  QV_INFO(kSsoLogTarget, "started an SSO login (device code)", log::field("flow", flow_id));
  SsoStartResponse out;
  out.sso_flow_id = std::move(flow_id);
  out.flow = SsoFlowKind::DeviceCode;
  out.verification_uri = std::move(*verification);
  out.user_code = answer->user_code;
  out.expires_at = epoch_millis(signin.sessions->wall_now() + std::chrono::seconds(lifetime));
  out.poll_interval_secs = interval;
  co_return out;
}

asio::awaitable<StartResult> start_authorization_code(const SsoSignIn& signin, std::string flow_id,
                                                      std::string start_url, std::string sso_region,
                                                      SsoLoopbackSocket socket) {
  // The port is known because the socket was bound first. The same text is registered, put in the
  // authorize URL and kept for the token request, since OAuth wants the exchange to repeat the
  // redirect URI of the authorisation.
  const std::string redirect_uri = "http://127.0.0.1:" + std::to_string(socket.port()) + "/oauth/callback";
  auto registering = register_sso_client(signin.sessions, sso_region, start_url, redirect_uri);
  auto registration = co_await std::move(registering);
  if (!registration) co_return std::unexpected(std::move(registration.error()));
  // The verifier stays with the flow until the exchange; the browser's URL carries just the
  // challenge derived from it.
  auto verifier = random_url_token();
  if (!verifier) co_return std::unexpected(std::move(verifier.error()));
  auto state = random_url_token();
  if (!state) co_return std::unexpected(std::move(state.error()));
  const std::string challenge = pkce_code_challenge(*verifier);
  auto url = sso_authorize_url(signin.sessions->endpoints().oidc, sso_region, registration->client_id, redirect_uri,
                               *state, challenge);
  if (!url) co_return std::unexpected(std::move(url.error()));

  // The listener starts after the registration and the URL have succeeded, so an earlier error
  // merely drops the socket, and before the browser opens, so the redirect has something to reach.
  const auto executor = co_await asio::this_coro::executor;
  SsoListenerHandle listener =
      spawn_sso_loopback_listener(executor, std::move(socket), *state, signin.sessions->clock());
  SsoFlow flow;
  flow.flow_id = flow_id;
  flow.start_url = std::move(start_url);
  flow.registration = std::move(*registration);
  flow.sso_region = std::move(sso_region);
  SsoAuthorizationCodeGrant grant;
  grant.code_verifier = std::move(*verifier);
  grant.state = std::move(*state);
  grant.redirect_uri = redirect_uri;
  grant.callback.emplace(std::move(listener.callback));
  grant.listener = std::move(listener.task);
  flow.grant = std::move(grant);
  auto storing = store_flow_and_open_browser(signin, std::move(flow), *url);
  if (auto stored = co_await std::move(storing); !stored) co_return std::unexpected(std::move(stored.error()));
  QV_INFO(kSsoLogTarget, "started an SSO login (authorisation code + PKCE)", log::field("flow", flow_id));
  SsoStartResponse out;
  out.sso_flow_id = std::move(flow_id);
  out.flow = SsoFlowKind::AuthorizationCode;
  out.verification_uri = std::move(*url);
  out.expires_at = epoch_millis(signin.sessions->wall_now() + kSsoFlowLifetime);
  // Until the callback arrives a poll looks at the local receiver and sends nothing to the
  // service, so a short interval costs little.
  out.poll_interval_secs = 1;
  co_return out;
}

// What the exchange of a flow needs once the table's lock is released.
struct SsoExchange {
  // These are copies, because another command may remove the flow, and its strings with it, while
  // the lock is released.
  std::string start_url;
  std::string sso_region;
  SsoClientRegistration registration;
};

}  // namespace

// The caller must keep `signin` alive until this finishes, as it is taken by reference.
asio::awaitable<void> open_sso_browser(const SsoSignIn& signin, std::string url) {
  std::shared_ptr<BrowserOpener> browser = signin.browser;
  if (!browser) {
    QV_WARN(kSsoLogTarget, "could not open the browser for the SSO login",
            log::display("error", "no URL opener is configured"));
    co_return;
  }
  auto launching = browser->open_url(std::move(url));
  auto waited = async::with_timeout(*signin.sessions->clock(), kSsoBrowserWait, std::move(launching));
  auto opened = co_await std::move(waited);
  // An empty `opened` means the wait ran out; the sign-in then goes on without a log line.
  if (opened && !*opened) {
    QV_WARN(kSsoLogTarget, "could not open the browser for the SSO login", log::display("error", opened->error().text));
  }
}

// Takes its arguments by value, so this coroutine's frame owns `signin` and the helpers awaited
// here can hold it by reference. Both inputs are validated before the table or the network is
// touched.
asio::awaitable<StartResult> start_sso_flow(SsoSignIn signin, SsoStartRequest request) {
  auto start_url = validate_sso_start_url(request.start_url);
  if (!start_url) co_return std::unexpected(std::move(start_url.error()));
  auto sso_region = validate_aws_region(request.sso_region);
  if (!sso_region) co_return std::unexpected(std::move(sso_region.error()));
  const bool device_code = signin.device_code_only || request.mode == SsoStartMode::DeviceCode;
  {
    auto locking = signin.flows->mutex().lock();
    auto guard = co_await std::move(locking);
    if (!guard) co_return std::unexpected(CoreError::cancelled("The sign-in was cancelled."));
    // A poll removes no flow but its own, so flows that nobody polls any more are cleared when the
    // next sign-in starts.
    signin.flows->prune(signin.sessions->wall_now());
  }
  std::string flow_id = new_sso_flow_id();
  if (!device_code) {
    const auto executor = co_await asio::this_coro::executor;
    auto socket = bind_loopback_listener(executor);
    // The id, URL and region are moved from inside this branch alone, and it returns, so the
    // device-code fallback below still has them. A failed bind leads to that fallback; a later
    // error of the authorisation-code start goes to the caller.
    if (socket) {
      auto starting = start_authorization_code(signin, std::move(flow_id), std::move(*start_url),
                                               std::move(*sso_region), std::move(*socket));
      co_return co_await std::move(starting);
    }
    QV_WARN(kSsoLogTarget, "could not bind a loopback listener; using the device-code flow",
            log::field("kind", core_error_kind_name(socket.error().kind())));
  }
  auto starting = start_device_authorization(signin, std::move(flow_id), std::move(*start_url), std::move(*sso_region));
  co_return co_await std::move(starting);
}

// Works in three stages: under the lock it decides what to exchange, without the lock it asks for
// the token, and under the lock again it settles what becomes of the flow. A default
// SsoPollResponse means "not yet"; the last return carries the roles.
asio::awaitable<PollResult> sso_poll_flow(SsoSignIn signin, std::string flow_id) {
  auto locking = signin.flows->mutex().lock();
  auto guard = co_await std::move(locking);
  if (!guard) co_return std::unexpected(CoreError::cancelled("The sign-in was cancelled."));
  // Points into the table, so it must not be used once the lock is released.
  SsoFlow* flow = signin.flows->find(flow_id);
  if (flow == nullptr) co_return std::unexpected(sso_flow_gone());
  if (sso_flow_too_old(flow->created_at, signin.sessions->wall_now())) {
    // Copied first, because the log line needs it after the flow has been removed.
    const std::string start_url = flow->start_url;
    signin.flows->remove(flow_id);
    QV_INFO(kSsoLogTarget, "the SSO login timed out", log::field("flow", flow_id), log::field("start_url", start_url));
    co_return std::unexpected(CoreError::expired_token("The sign-in took too long. Start again."));
  }
  // Another poll of this flow is asking for its token: this one has nothing new to say.
  if (flow->exchanging) co_return SsoPollResponse{};
  SsoExchange exchange{flow->start_url, flow->sso_region, flow->registration};

  std::optional<CreateTokenGrant> grant;
  if (auto* code_grant = std::get_if<SsoAuthorizationCodeGrant>(&flow->grant)) {
    if (!code_grant->callback) {
      signin.flows->remove(flow_id);
      co_return std::unexpected(sso_listener_stopped());
    }
    auto result = code_grant->callback->try_recv();
    if (!result) co_return SsoPollResponse{};
    // The result is taken once, so the receiver is dropped here; a poll that finds no receiver
    // ends the flow.
    code_grant->callback.reset();
    // There are two levels of failure: here the listener went away without sending anything, below
    // it sent an error of the sign-in itself. Either one ends the flow.
    if (!result->has_value()) {
      signin.flows->remove(flow_id);
      co_return std::unexpected(sso_listener_stopped());
    }
    if (!result->value().has_value()) {
      CoreError refused = std::move(result->value().error());
      signin.flows->remove(flow_id);
      co_return std::unexpected(std::move(refused));
    }
    grant.emplace(AuthorizationCodeGrant{*result->value(), code_grant->code_verifier, code_grant->redirect_uri});
  } else {
    grant.emplace(DeviceCodeGrant{std::get<SsoDeviceCodeGrant>(flow->grant).device_code});
  }
  // The table is free while the service answers: other flows' commands never wait on it.
  flow->exchanging = true;
  // The flag is set before the unlock so that a second poll does not send the same grant. The
  // pointer is cleared because the entry may be gone when the lock is taken again, hence the new
  // lookup by id.
  flow = nullptr;
  guard->unlock();

  aws::AwsClient oidc = sso_oidc_client(*signin.sessions, exchange.sso_region);
  auto exchanging = sso_create_token(oidc, exchange.registration, *grant);
  auto answer = co_await std::move(exchanging);
  grant.reset();

  auto relocking = signin.flows->mutex().lock();
  auto relocked = co_await std::move(relocking);
  if (!relocked) co_return std::unexpected(CoreError::cancelled("The sign-in was cancelled."));
  flow = signin.flows->find(flow_id);
  // Cancelled while the service answered: its token is not kept.
  if (flow == nullptr) co_return std::unexpected(sso_flow_gone());
  // Cleared before the outcome is judged, so that the next poll can ask again for a flow that is
  // still pending.
  flow->exchanging = false;
  // "Not yet" applies to device codes alone. An authorisation code is sent after the browser has
  // come back, so a failure of its exchange removes the flow.
  if (!answer) {
    // The user has not finished in the browser yet; the pace of polling is the caller's.
    if (std::holds_alternative<SsoDeviceCodeGrant>(flow->grant) && is_authorization_pending(answer.error())) {
      co_return SsoPollResponse{};
    }
    signin.flows->remove(flow_id);
    co_return std::unexpected(map_aws_sdk_error(answer.error(), {}));
  }
  auto token = check_token_answer(*answer, exchange.registration, std::string(), signin.sessions->wall_now());
  if (!token) co_return std::unexpected(std::move(token.error()));
  signin.flows->remove(flow_id);
  relocked->unlock();

  // Memory comes first, then the credential store, then the listing. If the listing fails the
  // caller gets its error, but the session stays in memory and needs no new sign-in while its
  // token is fresh.
  remember_sso_token(*signin.sessions, exchange.start_url, *token);
  auto persisting = persist_sso_refresh_token(signin.sessions, exchange.start_url, *token);
  co_await std::move(persisting);
  auto listing = list_sso_roles(signin.sessions, exchange.sso_region, token->access_token);
  auto roles = co_await std::move(listing);
  if (!roles) co_return std::unexpected(std::move(roles.error()));
  co_return SsoPollResponse{true, std::move(*roles)};
}

// Walks two nested paginators and awaits each page in turn, so the requests run one after another.
// A failure on any page discards the roles collected so far: the caller gets the whole list or an
// error.
asio::awaitable<std::expected<std::vector<SsoRole>, CoreError>> list_sso_roles(std::shared_ptr<SsoSessions> sessions,
                                                                               std::string sso_region,
                                                                               std::string access_token) {
  aws::AwsClient portal = sso_portal_client(*sessions, std::move(sso_region));
  std::vector<SsoRole> roles;
  aws::sso::ListAccountsRequest first;
  first.access_token = access_token;
  aws::sso::ListAccountsPaginator accounts(portal, std::move(first));
  for (;;) {
    auto paging = accounts.next();
    auto page = co_await std::move(paging);
    if (!page) co_return std::unexpected(sso_listing_failure(page.error()));
    // An empty page value marks the end of the listing, as distinct from a failure, which was
    // handled above.
    if (!*page) break;
    for (const aws::sso::AccountInfo& account : (*page)->account_list) {
      // Roles are requested by account id, so an account without one is left out.
      if (!account.account_id) continue;
      aws::sso::ListAccountRolesRequest first_roles;
      first_roles.access_token = access_token;
      first_roles.account_id = *account.account_id;
      aws::sso::ListAccountRolesPaginator role_pages(portal, std::move(first_roles));
      for (;;) {
        auto role_paging = role_pages.next();
        auto role_page = co_await std::move(role_paging);
        if (!role_page) co_return std::unexpected(sso_listing_failure(role_page.error()));
        if (!*role_page) break;
        for (const aws::sso::RoleInfo& role : (*role_page)->role_list) {
          if (!role.role_name) continue;
          // One entry per pair of account and role: accounts with three and two named roles give
          // five entries, and an account without roles gives none.
          roles.push_back(SsoRole{*account.account_id, account.account_name, *role.role_name});
        }
      }
    }
  }
  QV_INFO(kSsoLogTarget, "listed Identity Center roles", log::field("count", roles.size()));
  co_return roles;
}

}  // namespace qv::accounts
