// Sign-in flows: the records the three sign-in commands read and answer, and the table of open
// flows that lives in memory only.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/async/async_mutex.h"
#include "base/async/oneshot.h"
#include "base/json/decode.h"
#include "core/accounts/sso/sso_sessions.h"
#include "core/errors/core_error.h"

namespace qv::accounts {

enum class SsoStartMode { Auto, DeviceCode };
enum class SsoFlowKind { AuthorizationCode, DeviceCode };

struct SsoStartRequest {
  std::string start_url;
  std::string sso_region;
  std::optional<SsoStartMode> mode;  // none: Auto
};

struct SsoStartResponse {
  std::string sso_flow_id;
  SsoFlowKind flow = SsoFlowKind::AuthorizationCode;
  std::string verification_uri;
  std::optional<std::string> user_code;
  std::int64_t expires_at = 0;
  std::uint32_t poll_interval_secs = 1;
};

struct SsoRole {
  std::string account_id;
  std::optional<std::string> account_name;
  std::string role_name;
};

// Pending, or Complete with the roles.
struct SsoPollResponse {
  bool complete = false;
  std::vector<SsoRole> roles;
};

std::expected<SsoStartRequest, json::ReadError> decode_sso_start_request(const json::Value& value);
// The `ssoFlowId` of sso_poll and sso_cancel.
std::expected<std::string, json::ReadError> decode_sso_flow_ref(const json::Value& value);
std::string sso_start_response_json(const SsoStartResponse& response);
std::string sso_poll_response_json(const SsoPollResponse& response);

// What the loopback listener hands the flow: the authorisation code, or why there is none.
using SsoCallbackResult = std::expected<std::string, CoreError>;

// Runs its stop once, when dropped: a flow's loopback listener ends with the flow.
class SsoListenerStop {
 public:
  explicit SsoListenerStop(std::function<void()> stop) : stop_(std::move(stop)) {}
  SsoListenerStop(const SsoListenerStop&) = delete;
  SsoListenerStop& operator=(const SsoListenerStop&) = delete;
  ~SsoListenerStop() {
    if (stop_) stop_();
  }

 private:
  std::function<void()> stop_;
};

struct SsoAuthorizationCodeGrant {
  std::string code_verifier;
  std::string state;
  std::string redirect_uri;
  // Empty once a poll has taken the listener's result.
  std::optional<async::OneShot<SsoCallbackResult>::Receiver> callback;
  // Declared last, so it goes first: dropping the flow stops the listener and closes its port.
  std::unique_ptr<SsoListenerStop> listener;
  SsoAuthorizationCodeGrant() = default;
  SsoAuthorizationCodeGrant(SsoAuthorizationCodeGrant&&) = default;
  SsoAuthorizationCodeGrant& operator=(SsoAuthorizationCodeGrant&&) = default;
  ~SsoAuthorizationCodeGrant();
};

struct SsoDeviceCodeGrant {
  std::string device_code;
  SsoDeviceCodeGrant() = default;
  explicit SsoDeviceCodeGrant(std::string code) : device_code(std::move(code)) {}
  SsoDeviceCodeGrant(SsoDeviceCodeGrant&&) = default;
  SsoDeviceCodeGrant& operator=(SsoDeviceCodeGrant&&) = default;
  ~SsoDeviceCodeGrant();
};

struct SsoFlow {
  std::string flow_id;
  std::string start_url;
  SsoClientRegistration registration;
  std::string sso_region;
  std::variant<SsoAuthorizationCodeGrant, SsoDeviceCodeGrant> grant;
  std::chrono::system_clock::time_point created_at;
  // A poll is waiting on CreateToken for this flow, with the table unlocked.
  bool exchanging = false;
};

inline constexpr std::chrono::seconds kSsoFlowLifetime{600};

// True only when `now` lies more than the flow lifetime after `created_at`; a creation time in
// the future (a clock set back) never makes a flow too old.
bool sso_flow_too_old(std::chrono::system_clock::time_point created_at, std::chrono::system_clock::time_point now);

// The open flows behind one asynchronous lock. No capacity limit: pruning bounds them.
class SsoFlows {
 public:
  async::AsyncMutex& mutex() { return mutex_; }
  // Under mutex(): a flow already stored under the id is dropped.
  void insert(std::string id, SsoFlow flow);
  std::optional<SsoFlow> remove(std::string_view id);
  SsoFlow* find(std::string_view id);
  void prune(std::chrono::system_clock::time_point now);
  std::size_t size() const { return flows_.size(); }

 private:
  async::AsyncMutex mutex_;
  std::unordered_map<std::string, SsoFlow> flows_;
};

// "sso-" and a random version-4 UUID.
std::string new_sso_flow_id();

// Removes and drops the flow of the id, if any; never fails.
boost::asio::awaitable<void> cancel_sso_flow(std::shared_ptr<SsoFlows> flows, std::string id);

}  // namespace qv::accounts
