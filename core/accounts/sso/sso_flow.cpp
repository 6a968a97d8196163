/*
 * Decodes the requests of the sign-in commands, writes their answers as JSON and keeps the table
 * of open flows. Flows are moved into the table and out of it, and dropping one wipes its secrets
 * and stops its listener. The table's methods take no lock themselves: the caller holds mutex()
 * around them, as cancel_sso_flow does.
 */
#include "core/accounts/sso/sso_flow.h"

#include "base/json/stream_writer.h"
#include "core/accounts/model/add_account_ids.h"
#include "platform/crypto/crypto.h"

namespace qv::accounts {
namespace {

using json::ReadError;
using json::Value;

std::expected<SsoStartMode, ReadError> decode_sso_start_mode(const Value& value, const std::string& path) {
  if (!value.is_string()) return std::unexpected(ReadError{path, "expected a string"});
  const auto& text = value.get_ref<const std::string&>();
  if (text == "auto") return SsoStartMode::Auto;
  if (text == "deviceCode") return SsoStartMode::DeviceCode;
  return std::unexpected(ReadError{path, "unknown variant `" + text + "`, expected `auto` or `deviceCode`"});
}

template <class T>
std::expected<T, ReadError> finish_sso_record(const json::ObjectReader& reader, T out) {
  // Errors of the fields read before come out here, so a decoded record must not be used until
  // this has succeeded.
  if (auto done = reader.finish(json::UnknownMembers::Ignore); !done) return std::unexpected(done.error());
  return out;
}

}  // namespace

std::expected<SsoStartRequest, ReadError> decode_sso_start_request(const Value& value) {
  const Value record = json::array_as_record(value, {"startUrl", "ssoRegion", "mode"});
  SsoStartRequest out;
  json::ObjectReader r(record);
  r.required("startUrl", out.start_url)
      .required("ssoRegion", out.sso_region)
      .optional("mode", out.mode, decode_sso_start_mode);
  return finish_sso_record(r, std::move(out));
}

std::expected<std::string, ReadError> decode_sso_flow_ref(const Value& value) {
  const Value record = json::array_as_record(value, {"ssoFlowId"});
  std::string id;
  json::ObjectReader r(record);
  r.required("ssoFlowId", id);
  return finish_sso_record(r, std::move(id));
}

std::string sso_start_response_json(const SsoStartResponse& response) {
  std::string out;
  json::StreamWriter w(out);
  w.begin_object()
      .member("ssoFlowId", response.sso_flow_id)
      .member("flow", response.flow == SsoFlowKind::AuthorizationCode ? "AuthorizationCode" : "DeviceCode")
      .member("verificationUri", response.verification_uri)
      .member("userCode", response.user_code)
      .member("expiresAt", response.expires_at)
      .member("pollIntervalSecs", response.poll_interval_secs)
      .end_object();
  return out;
}

std::string sso_poll_response_json(const SsoPollResponse& response) {
  std::string out;
  json::StreamWriter w(out);
  w.begin_object().member("state", response.complete ? "Complete" : "Pending");
  // A pending answer is the state alone, {"state":"Pending"}; a complete one has `roles` even when
  // the list is empty.
  if (response.complete) {
    w.key("roles").begin_array();
    for (const SsoRole& role : response.roles) {
      w.begin_object()
          .member("accountId", role.account_id)
          .member("accountName", role.account_name)
          .member("roleName", role.role_name)
          .end_object();
    }
    w.end_array();
  }
  w.end_object();
  return out;
}

// Runs for moved-from grants too, as when a flow enters the table. Their listener pointer is null
// by then, so the move does not stop the listener.
SsoAuthorizationCodeGrant::~SsoAuthorizationCodeGrant() {
  // The listener goes before the receiver and the texts.
  listener.reset();
  callback.reset();
  aws::wipe(code_verifier);
  aws::wipe(state);
}

SsoDeviceCodeGrant::~SsoDeviceCodeGrant() { aws::wipe(device_code); }

bool sso_flow_too_old(std::chrono::system_clock::time_point created_at, std::chrono::system_clock::time_point now) {
  // The limit itself still counts as open: with a lifetime of 600 s, a flow created at second 1000
  // is kept at 1600 and too old just after it.
  return now > created_at && now - created_at > kSsoFlowLifetime;
}

void SsoFlows::insert(std::string id, SsoFlow flow) { flows_.insert_or_assign(std::move(id), std::move(flow)); }

std::optional<SsoFlow> SsoFlows::remove(std::string_view id) {
  auto it = flows_.find(std::string(id));
  if (it == flows_.end()) return std::nullopt;
  // Moved out before the erase, so the listener lives on in the returned flow instead of being
  // stopped with the entry.
  SsoFlow out = std::move(it->second);
  flows_.erase(it);
  return out;
}

SsoFlow* SsoFlows::find(std::string_view id) {
  auto it = flows_.find(std::string(id));
  // The pointer leads into the map. Inserting other ids leaves it valid, but removing or pruning
  // this flow does not, so it must not be kept once the lock is released.
  return it == flows_.end() ? nullptr : &it->second;
}

void SsoFlows::prune(std::chrono::system_clock::time_point now) {
  // Erasing an entry destroys its grant, which also ends the listener of a sign-in that nobody
  // finished.
  std::erase_if(flows_, [now](const auto& entry) { return sso_flow_too_old(entry.second.created_at, now); });
}

std::string new_sso_flow_id() { return "sso-" + random_uuid_v4(); }

boost::asio::awaitable<void> cancel_sso_flow(std::shared_ptr<SsoFlows> flows, std::string id) {
  auto locking = flows->mutex().lock();
  auto guard = co_await std::move(locking);
  // No guard means the lock was not obtained; the table is then left as it is.
  if (!guard) co_return;
  std::optional<SsoFlow> removed = flows->remove(id);
  // Drops the flow while the lock is still held; for an unknown id there is nothing to drop.
  removed.reset();
}

}  // namespace qv::accounts
