/*
 * Flattens an account's registry context into a view and writes views out as JSON text. The
 * context goes through build_account_view first, then the view goes through
 * serialize_account_view, which appends to a string the caller owns; the two functions returning a
 * string wrap it for one account or for a list. Commas and braces are placed by hand, so the order
 * of the appends is the order of the keys in the output. A separate helper makes redacted labels
 * of the manual locations for logs.
 */
#include "core/accounts/account_view.h"

#include "core/accounts/account_manager.h"
#include "core/json/writer.h"
#include "core/redact.h"

namespace qv::accounts {
namespace {

// Writes only the key and its colon. The comma between two members is left to the caller, which
// appends it before the next key.
void append_key(std::string& out, std::string_view key) {
  json::append_json_string(out, key);
  out += ':';
}

// An absent value is written as null and its key stays, so an object has the same set of keys
// whatever is missing.
void append_nullable_string(std::string& out, const std::optional<std::string>& value) {
  if (value) {
    json::append_json_string(out, *value);
  } else {
    out += "null";
  }
}

void append_nullable_int(std::string& out, const std::optional<std::int64_t>& value) {
  if (value) {
    out += std::to_string(*value);
  } else {
    out += "null";
  }
}

void append_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace

// These names are the values of "source" in the JSON, so renaming one changes what readers of that
// JSON receive. The switch has no default, which lets the compiler warn about an enumerator
// without a case; the last return catches a value outside the enumeration.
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

// Written as "status" in the JSON. A value outside the enumeration reads as "Error", not as a
// working account.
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

// Mixes two sources: what was configured comes from the definition, what was found out while
// running comes from the context. The credentials provider and the generation are not passed on to
// the view.
AccountView build_account_view(const AccountContext& context) {
  const AccountDef& def = context.definition;
  AccountView view;
  view.account_context_id = def.id;
  view.display_name = def.display_name;
  view.source = credential_source(def.source);
  view.status = context.status;
  // The pin can be unset, and it is only looked into when it is set; otherwise the view's account
  // id is left as it was constructed.
  if (context.pin) view.account_id = pinned_account_id(context.pin);
  view.principal_arn = context.principal_arn;
  // This is the region of the definition. The context has a region field of its own, which is not
  // the one shown.
  view.region = def.region;
  view.endpoint = def.endpoint;
  view.credentials_expire_at = context.credentials_expire_at;
  view.last_connected_at = context.last_connected_at;
  view.plaintext_on_disk = context.plaintext_on_disk;
  view.session_only = context.session_only;
  view.locations = def.locations;
  return view;
}

// Appends one array, "[]" when there are no locations. A location without a region still has the
// key: {"locationId":"l1","bucket":"b","prefix":"p/","region":null}.
void serialize_location_view(const std::vector<ManualLocation>& locations, std::string& out) {
  out += '[';
  bool first = true;
  for (const ManualLocation& location : locations) {
    if (!first) out += ',';
    first = false;
    out += '{';
    append_key(out, "locationId");
    json::append_json_string(out, location.location_id);
    out += ',';
    append_key(out, "bucket");
    json::append_json_string(out, location.bucket);
    out += ',';
    append_key(out, "prefix");
    json::append_json_string(out, location.prefix);
    out += ',';
    append_key(out, "region");
    append_nullable_string(out, location.region);
    out += '}';
  }
  out += ']';
}

// Appends after whatever the string already holds and never clears it, which is how
// account_views_to_value puts several objects into one array.
std::expected<void, CoreError> serialize_account_view(const AccountView& view, std::string& out) {
  out += '{';
  append_key(out, "accountContextId");
  json::append_json_string(out, view.account_context_id);
  out += ',';
  append_key(out, "displayName");
  json::append_json_string(out, view.display_name);
  out += ',';
  append_key(out, "source");
  json::append_json_string(out, credential_source_name(view.source));
  out += ',';
  append_key(out, "status");
  json::append_json_string(out, account_status_name(view.status));
  out += ',';
  append_key(out, "accountId");
  append_nullable_string(out, view.account_id);
  out += ',';
  append_key(out, "principalArn");
  append_nullable_string(out, view.principal_arn);
  out += ',';
  append_key(out, "region");
  append_nullable_string(out, view.region);
  out += ',';
  append_key(out, "endpoint");
  // A custom endpoint is a nested object with both of its keys; without one the whole member is
  // null.
  if (view.endpoint) {
    out += '{';
    append_key(out, "url");
    json::append_json_string(out, view.endpoint->url);
    out += ',';
    append_key(out, "forcePathStyle");
    append_bool(out, view.endpoint->force_path_style);
    out += '}';
  } else {
    out += "null";
  }
  out += ',';
  append_key(out, "credentialsExpireAt");
  append_nullable_int(out, view.credentials_expire_at);
  out += ',';
  append_key(out, "lastConnectedAt");
  append_nullable_int(out, view.last_connected_at);
  out += ',';
  append_key(out, "plaintextOnDisk");
  append_bool(out, view.plaintext_on_disk);
  out += ',';
  append_key(out, "sessionOnly");
  append_bool(out, view.session_only);
  out += ',';
  append_key(out, "locations");
  serialize_location_view(view.locations, out);
  out += '}';
  return {};
}

std::expected<std::string, CoreError> account_view_to_value(AccountView view) {
  std::string out;
  if (auto written = serialize_account_view(view, out); !written) return std::unexpected(written.error());
  return out;
}

// Keeps the order of the views given and yields "[]" for none. An error from one view ends the
// call, and the text built so far is dropped with it.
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

// Gives one label per location, in the same order. Bucket and prefix are joined first and redacted
// as one text, so a location with an empty prefix goes in as "photos/".
std::vector<std::string> location_log_labels(const std::vector<ManualLocation>& locations) {
  std::vector<std::string> labels;
  labels.reserve(locations.size());
  for (const ManualLocation& location : locations) {
    labels.push_back(redact_excerpt(location.bucket + "/" + location.prefix));
  }
  return labels;
}

}  // namespace qv::accounts
