/*
 * Turns an account context into a flat view and streams views as JSON. build_account_view copies
 * out the fields meant for display; the provider and the session-only secret stay behind. The
 * single-account and list serialisers share one object writer, and the location writer is shared
 * too, so the shapes cannot drift apart.
 */
#include "core/accounts/registry/account_view.h"

#include "base/json/stream_writer.h"
#include "core/accounts/registry/account_manager.h"
#include "core/redact/redact.h"

namespace qv::accounts {

// The returned words become JSON values, so changing one changes the output format. The switch has
// no default, which lets compilers warn when an enumerator is not handled; a value outside the
// enum falls through to the last return.
std::string_view credential_source_name(CredentialSource source) {
  switch (source) {
    case CredentialSource::Profile:
      return "Profile";
    case CredentialSource::AccessKey:
      return "AccessKey";
    case CredentialSource::AssumeRole:
      return "AssumeRole";
    case CredentialSource::Sso:
      return "Sso";
    case CredentialSource::Environment:
      return "Environment";
  }
  return "Environment";
}

// Same pattern as credential_source_name, with "Error" as the answer for a value outside the enum.
std::string_view account_status_name(AccountStatus status) {
  switch (status) {
    case AccountStatus::Disconnected:
      return "Disconnected";
    case AccountStatus::Connected:
      return "Connected";
    case AccountStatus::NeedsInteraction:
      return "NeedsInteraction";
    case AccountStatus::Expired:
      return "Expired";
    case AccountStatus::Error:
      return "Error";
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
  // A default-constructed context has a null pin, and pinned_account_id dereferences it without a
  // check. The id is a copy taken at this moment; later pin changes do not reach the view.
  if (context.pin) view.account_id = pinned_account_id(context.pin);
  view.principal_arn = context.principal_arn;
  // This is the region as configured, possibly absent. context.region would hide that, since it
  // already has the default filled in.
  view.region = def.region;
  view.endpoint = def.endpoint;
  view.credentials_expire_at = context.credentials_expire_at;
  view.last_connected_at = context.last_connected_at;
  view.plaintext_on_disk = context.plaintext_on_disk;
  view.session_only = context.session_only;
  view.locations = def.locations;
  return view;
}

namespace {

// Writes one complete array value, so inside an object the caller must have written the key first.
void write_locations(json::StreamWriter& w, const std::vector<ManualLocation>& locations) {
  w.begin_array();
  for (const ManualLocation& location : locations) {
    w.begin_object()
        .member("locationId", location.location_id)
        .member("bucket", location.bucket)
        .member("prefix", location.prefix)
        .member("region", location.region)
        .end_object();
  }
  w.end_array();
}

// Output is streamed in call order, so each key() must be followed by exactly one value. The chain
// stops after "endpoint" because its value depends on a branch.
void write_account_view(json::StreamWriter& w, const AccountView& view) {
  w.begin_object()
      .member("accountContextId", view.account_context_id)
      .member("displayName", view.display_name)
      .key("source")
      .enumeration(view.source, credential_source_name)
      .key("status")
      .enumeration(view.status, account_status_name)
      .member("accountId", view.account_id)
      .member("principalArn", view.principal_arn)
      .member("region", view.region)
      .key("endpoint");
  if (view.endpoint) {
    w.begin_object().member("url", view.endpoint->url).member("forcePathStyle", view.endpoint->force_path_style);
    w.end_object();
  } else {
    // The key is already out, so an absent endpoint needs an explicit null.
    w.null();
  }
  w.member("credentialsExpireAt", view.credentials_expire_at)
      .member("lastConnectedAt", view.last_connected_at)
      .member("plaintextOnDisk", view.plaintext_on_disk)
      .member("sessionOnly", view.session_only)
      .key("locations");
  write_locations(w, view.locations);
  w.end_object();
}

}  // namespace

// Produces the bare array, in the same form as the "locations" member of an account.
void serialize_location_view(const std::vector<ManualLocation>& locations, std::string& out) {
  json::StreamWriter w(out);
  write_locations(w, locations);
}

// No step here reports a failure, so the result is always success; account_view_to_value still
// passes on an error if one is ever added.
std::expected<void, CoreError> serialize_account_view(const AccountView& view, std::string& out) {
  json::StreamWriter w(out);
  write_account_view(w, view);
  return {};
}

std::expected<std::string, CoreError> account_view_to_value(AccountView view) {
  std::string out;
  if (auto written = serialize_account_view(view, out); !written) return std::unexpected(written.error());
  return out;
}

// Uses the object writer directly, so all views go through one StreamWriter, which sees them as
// elements of a single array. An empty list gives an empty array.
std::expected<std::string, CoreError> account_views_to_value(std::vector<AccountView> views) {
  std::string out;
  json::StreamWriter w(out);
  w.begin_array();
  for (const AccountView& view : views) write_account_view(w, view);
  w.end_array();
  return out;
}

// One label per location, in the same order. Bucket "logs" with prefix "2024/" is joined as
// "logs/2024/" and then goes through redact_excerpt, so callers get only the redacted form.
std::vector<std::string> location_log_labels(const std::vector<ManualLocation>& locations) {
  std::vector<std::string> labels;
  labels.reserve(locations.size());
  for (const ManualLocation& location : locations) {
    labels.push_back(redact_excerpt(location.bucket + "/" + location.prefix));
  }
  return labels;
}

}  // namespace qv::accounts
