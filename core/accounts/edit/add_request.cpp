/*
 * Reads the JSON object of an add request into one of five request types, chosen by its "source"
 * member. Each branch names its required and optional fields to an ObjectReader, and done() then
 * turns the reader's outcome into either the first error or the finished variant. Errors carry the
 * path of the value they concern. The destructor of the access key fields is here too and wipes
 * them.
 */
#include "core/accounts/edit/add_request.h"

#include "base/json/decode.h"
#include "core/accounts/secrets/secret_blob.h"

namespace qv::accounts {
namespace {

// Serves as the nested reader for the optional "endpoint" member. Once an endpoint is given, both
// of its fields are required.
std::expected<EndpointConfig, json::ReadError> read_endpoint(const json::Value& v, const std::string& path) {
  if (!v.is_object()) return std::unexpected(json::ReadError{path, "invalid type: expected struct EndpointConfig"});
  EndpointConfig endpoint;
  json::ObjectReader r(v, path);
  r.required("url", endpoint.url).required("forcePathStyle", endpoint.force_path_style);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return endpoint;
}

std::expected<AccessKeySecret, json::ReadError> read_credentials(const json::Value& v, const std::string& path) {
  if (!v.is_object()) return std::unexpected(json::ReadError{path, "invalid type: expected struct AccessKeySecret"});
  AccessKeySecret secret;
  json::ObjectReader r(v, path);
  r.required("accessKeyId", secret.access_key_id)
      .required("secretAccessKey", secret.secret_access_key)
      .optional("sessionToken", secret.session_token);
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  return secret;
}

template <class T>
std::expected<AddAccountRequest, json::ReadError> done(json::ObjectReader& r, T&& request) {
  // The reader collects failures while fields are being named, so this check must come before the
  // request is handed on; otherwise a half-filled request could pass as valid.
  if (auto finished = r.finish(); !finished) return std::unexpected(finished.error());
  return AddAccountRequest(std::forward<T>(request));
}

}  // namespace

AccessKeySecret::~AccessKeySecret() {
  if (session_token) {
    // The wipe must come before the reset, which would free the buffer with the token still in it.
    wipe_secret_text(*session_token);
    session_token.reset();
  }
  wipe_secret_text(access_key_id);
  wipe_secret_text(secret_access_key);
}

std::expected<AddAccountRequest, json::ReadError> read_add_account_request(const json::Value& value,
                                                                           const std::string& path) {
  if (!value.is_object())
    return std::unexpected(json::ReadError{path, "invalid type: expected internally tagged enum AddAccountRequest"});
  auto tag = value.find("source");
  // A missing tag is reported at the object's own path, a tag of the wrong type or an unknown name
  // at the path of "source".
  if (tag == value.end()) return std::unexpected(json::ReadError{path, "missing field `source`"});
  if (!tag->is_string()) {
    return std::unexpected(
        json::ReadError{json::member_path(path, "source"), "invalid type: expected variant identifier"});
  }
  const std::string& name = tag->get_ref<const std::string&>();
  json::ObjectReader r(value, path);
  // Names must match exactly: "profile" in lower case falls through to the unknown variant error
  // at the end.
  if (name == "Profile") {
    ProfileRequest q;
    r.required("displayName", q.display_name)
        .required("profileName", q.profile_name)
        .optional("region", q.region)
        .optional("endpoint", q.endpoint, read_endpoint);
    return done(r, std::move(q));
  }
  if (name == "AccessKey") {
    AccessKeyRequest q;
    r.required("displayName", q.display_name);
    // If displayName has already failed, neither branch runs, and done() reports that earlier
    // error. The else branch handles credentials that are absent with no failure so far.
    if (const json::Value* credentials = r.member("credentials"); credentials && r.ok()) {
      auto read = read_credentials(*credentials, r.path_of("credentials"));
      if (!read) return std::unexpected(read.error());
      // AccessKeySecret has no assignment operators, so its fields are moved over one by one.
      q.credentials.access_key_id = std::move(read->access_key_id);
      q.credentials.secret_access_key = std::move(read->secret_access_key);
      q.credentials.session_token = std::move(read->session_token);
    } else if (r.ok()) {
      r.fail(json::ReadError{r.path_of("credentials"), "is required"});
    }
    r.required("region", q.region).optional("endpoint", q.endpoint, read_endpoint);
    return done(r, std::move(q));
  }
  if (name == "AssumeRole") {
    // Any 32-bit duration gets through here, and the source account id is only text; validation
    // checks the range and looks the account up.
    AssumeRoleRequest q;
    r.required("displayName", q.display_name)
        .required("sourceAccountContextId", q.source_account_context_id)
        .required("roleArn", q.role_arn)
        .optional("externalId", q.external_id)
        .optional("roleSessionName", q.role_session_name)
        .optional("durationSeconds", q.duration_seconds)
        .optional("mfaSerial", q.mfa_serial)
        .optional("region", q.region);
    return done(r, std::move(q));
  }
  if (name == "Sso") {
    SsoRequest q;
    r.required("displayName", q.display_name)
        .required("startUrl", q.start_url)
        .required("ssoRegion", q.sso_region)
        .required("accountId", q.account_id)
        .required("roleName", q.role_name)
        .optional("region", q.region);
    return done(r, std::move(q));
  }
  if (name == "Environment") {
    EnvironmentRequest q;
    r.required("displayName", q.display_name).optional("region", q.region);
    return done(r, std::move(q));
  }
  return std::unexpected(json::ReadError{
      json::member_path(path, "source"),
      "unknown variant `" + name + "`, expected one of `Profile`, `AccessKey`, `AssumeRole`, `Sso`, `Environment`"});
}

}  // namespace qv::accounts
