#include "core/accounts/registry/account_view.h"

#include "base/json/writer.h"
#include "core/accounts/registry/account_manager.h"
#include "core/redact/redact.h"

namespace qv::accounts {
namespace {

// An object's members in order: each key comes with the comma that separates it from the one
// before, and the text returned is where its value goes.
class Members {
 public:
  explicit Members(std::string& out) : out_(out) { out_ += '{'; }
  std::string& key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    json::append_json_string(out_, key);
    out_ += ':';
    return out_;
  }
  void close() { out_ += '}'; }

 private:
  std::string& out_;
  bool first_ = true;
};

void append_nullable_int(std::string& out, const std::optional<std::int64_t>& value) {
  if (value) {
    out += std::to_string(*value);
  } else {
    out += "null";
  }
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

std::string_view credential_source_name(CredentialSource source) {
  switch (source) {
    case CredentialSource::Profile: return "Profile";
    case CredentialSource::AccessKey: return "AccessKey";
    case CredentialSource::AssumeRole: return "AssumeRole";
    case CredentialSource::Sso: return "Sso";
    case CredentialSource::Environment: return "Environment";
  }
  return "Environment";
}

std::string_view account_status_name(AccountStatus status) {
  switch (status) {
    case AccountStatus::Disconnected: return "Disconnected";
    case AccountStatus::Connected: return "Connected";
    case AccountStatus::NeedsInteraction: return "NeedsInteraction";
    case AccountStatus::Expired: return "Expired";
    case AccountStatus::Error: return "Error";
  }
  return "Error";
}

AccountView build_account_view(const AccountContext& context) {
  const AccountDef& def = context.definition;
  AccountView view;
  view.account_context_id = def.id;
  view.display_name = def.display_name;
  view.source = credential_source(def.source);
  view.status = context.status;
  if (context.pin) view.account_id = pinned_account_id(context.pin);
  view.principal_arn = context.principal_arn;
  view.region = def.region;
  view.endpoint = def.endpoint;
  view.credentials_expire_at = context.credentials_expire_at;
  view.last_connected_at = context.last_connected_at;
  view.plaintext_on_disk = context.plaintext_on_disk;
  view.session_only = context.session_only;
  view.locations = def.locations;
  return view;
}

void serialize_location_view(const std::vector<ManualLocation>& locations, std::string& out) {
  out += '[';
  bool first = true;
  for (const ManualLocation& location : locations) {
    if (!first) out += ',';
    first = false;
    Members m(out);
    json::append_json_string(m.key("locationId"), location.location_id);
    json::append_json_string(m.key("bucket"), location.bucket);
    json::append_json_string(m.key("prefix"), location.prefix);
    json::append_json_string_or_null(m.key("region"), location.region);
    m.close();
  }
  out += ']';
}

std::expected<void, CoreError> serialize_account_view(const AccountView& view, std::string& out) {
  Members m(out);
  json::append_json_string(m.key("accountContextId"), view.account_context_id);
  json::append_json_string(m.key("displayName"), view.display_name);
  json::append_json_string(m.key("source"), credential_source_name(view.source));
  json::append_json_string(m.key("status"), account_status_name(view.status));
  json::append_json_string_or_null(m.key("accountId"), view.account_id);
  json::append_json_string_or_null(m.key("principalArn"), view.principal_arn);
  json::append_json_string_or_null(m.key("region"), view.region);
  if (view.endpoint) {
    Members endpoint(m.key("endpoint"));
    json::append_json_string(endpoint.key("url"), view.endpoint->url);
    append_bool(endpoint.key("forcePathStyle"), view.endpoint->force_path_style);
    endpoint.close();
  } else {
    m.key("endpoint") += "null";
  }
  append_nullable_int(m.key("credentialsExpireAt"), view.credentials_expire_at);
  append_nullable_int(m.key("lastConnectedAt"), view.last_connected_at);
  append_bool(m.key("plaintextOnDisk"), view.plaintext_on_disk);
  append_bool(m.key("sessionOnly"), view.session_only);
  serialize_location_view(view.locations, m.key("locations"));
  m.close();
  return {};
}

std::expected<std::string, CoreError> account_view_to_value(AccountView view) {
  std::string out;
  if (auto written = serialize_account_view(view, out); !written) return std::unexpected(written.error());
  return out;
}

std::expected<std::string, CoreError> account_views_to_value(std::vector<AccountView> views) {
  std::string out = "[";
  bool first = true;
  for (const AccountView& view : views) {
    if (!first) out += ',';
    first = false;
    if (auto written = serialize_account_view(view, out); !written) return std::unexpected(written.error());
  }
  out += ']';
  return out;
}

std::vector<std::string> location_log_labels(const std::vector<ManualLocation>& locations) {
  std::vector<std::string> labels;
  labels.reserve(locations.size());
  for (const ManualLocation& location : locations) {
    labels.push_back(redact_excerpt(location.bucket + "/" + location.prefix));
  }
  return labels;
}

}  // namespace qv::accounts
