/*
 * Performs the three OIDC calls behind a sign-in: registering a client, starting a device
 * authorization and exchanging a grant for tokens. Each one copies its request into a JSON object,
 * sends it through post, and hands the answer to read_answer, which fills the response struct.
 * Transport and service errors are passed on unchanged, while an answer of the wrong shape becomes
 * a malformed-answer failure. Secrets are wiped from the JSON trees on the way, and from the
 * request and response structs when these are destroyed.
 */
#include "platform/aws/sso/sso_oidc.h"

#include "base/json/decode.h"
#include "base/json/wipe_strings.h"
#include "base/secure/wipe.h"

namespace qv::aws::sso {

namespace {

json::OrderedValue string_list(const std::vector<std::string>& items) {
  auto list = json::OrderedValue::array();
  for (const auto& i : items) list.push_back(i);
  return list;
}

// Leaves the member out altogether when the value is unset, rather than sending null; a value that
// is set but empty is still sent.
void put(json::OrderedValue& body, const char* name, const std::optional<std::string>& value) {
  if (value) body[name] = *value;
}

// Runs `read` over the answer; the answer's strings are wiped whatever it finds.
template <class Read>
Result<void> read_answer(json::Value& answer, Read read) {
  // The callback only registers members, and any type error surfaces at finish(). The wipe must
  // follow that call, since the reader works on this tree, and must precede the error return so
  // that a rejected answer is cleared too.
  json::ObjectReader r(answer);
  read(r);
  auto done = r.finish();
  json::wipe_strings(answer);
  if (!done) return std::unexpected(malformed_answer("unexpected answer: " + done.error().describe()));
  return {};
}

// The JSON copy of secrets is wiped as soon as the body text is made.
boost::asio::awaitable<Result<json::Value>> post(const AwsClient& client, std::string path, json::OrderedValue body) {
  auto request = json_post(std::move(path), body);
  // One level is enough: the secrets in these bodies are all top-level strings, and the nested
  // lists hold only scopes, grant types and redirect URIs. get_ref gives the stored string itself,
  // where a copy would leave the original untouched.
  for (auto& v : body) {
    if (v.is_string()) secure::wipe(v.get_ref<std::string&>());
  }
  auto op = send_json(client, std::move(request));
  co_return co_await std::move(op);
}

}  // namespace

RegisterClientResponse::~RegisterClientResponse() { secure::wipe(client_secret); }
StartDeviceAuthorizationRequest::~StartDeviceAuthorizationRequest() { secure::wipe(client_secret); }
StartDeviceAuthorizationResponse::~StartDeviceAuthorizationResponse() { secure::wipe(device_code); }
CreateTokenRequest::~CreateTokenRequest() {
  secure::wipe(client_secret);
  secure::wipe(device_code);
  secure::wipe(code);
  secure::wipe(code_verifier);
  secure::wipe(refresh_token);
}
CreateTokenResponse::~CreateTokenResponse() {
  secure::wipe(access_token);
  secure::wipe(refresh_token);
}

boost::asio::awaitable<Result<RegisterClientResponse>> register_client(const AwsClient& client,
                                                                       RegisterClientRequest request) {
  json::OrderedValue body = json::OrderedValue::object();
  body["clientName"] = request.client_name;
  body["clientType"] = request.client_type;
  // An empty scope list is dropped, whereas grant types or redirect URIs that are set but empty go
  // out as [].
  if (!request.scopes.empty()) body["scopes"] = string_list(request.scopes);
  if (request.grant_types) body["grantTypes"] = string_list(*request.grant_types);
  if (request.redirect_uris) body["redirectUris"] = string_list(*request.redirect_uris);
  put(body, "issuerUrl", request.issuer_url);
  auto op = post(client, "/client/register", std::move(body));
  auto answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  RegisterClientResponse out;
  // The lambda writes straight into out, so if a later member is rejected, a client secret already
  // stored there is wiped by the destructor of out on the early return.
  auto read = read_answer(*answer, [&](json::ObjectReader& r) {
    r.optional("clientId", out.client_id).optional("clientSecret", out.client_secret);
  });
  if (!read) co_return std::unexpected(std::move(read.error()));
  co_return out;
}

boost::asio::awaitable<Result<StartDeviceAuthorizationResponse>> start_device_authorization(
    const AwsClient& client, StartDeviceAuthorizationRequest request) {
  json::OrderedValue body = json::OrderedValue::object();
  body["clientId"] = request.client_id;
  body["clientSecret"] = request.client_secret;
  body["startUrl"] = request.start_url;
  auto op = post(client, "/device_authorization", std::move(body));
  auto answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  StartDeviceAuthorizationResponse out;
  // Read as optionals so that a missing number is not an error; both fall back to 0 below. A
  // caller that polls therefore has to treat an interval of 0 as "not given", not as leave to poll
  // without pause.
  std::optional<std::int32_t> expires_in, interval;
  auto read = read_answer(*answer, [&](json::ObjectReader& r) {
    r.optional("deviceCode", out.device_code)
        .optional("userCode", out.user_code)
        .optional("verificationUri", out.verification_uri)
        .optional("verificationUriComplete", out.verification_uri_complete)
        .optional("expiresIn", expires_in)
        .optional("interval", interval);
  });
  if (!read) co_return std::unexpected(std::move(read.error()));
  out.expires_in = expires_in.value_or(0);
  out.interval = interval.value_or(0);
  co_return out;
}

boost::asio::awaitable<Result<CreateTokenResponse>> create_token(const AwsClient& client, CreateTokenRequest request) {
  json::OrderedValue body = json::OrderedValue::object();
  body["clientId"] = request.client_id;
  body["clientSecret"] = request.client_secret;
  body["grantType"] = request.grant_type;
  // The grant type decides which of these the caller sets: a device code grant fills deviceCode, a
  // refresh grant refreshToken, and an authorization code grant code, codeVerifier and
  // redirectUri. The combination is not checked here.
  put(body, "deviceCode", request.device_code);
  put(body, "code", request.code);
  put(body, "codeVerifier", request.code_verifier);
  put(body, "redirectUri", request.redirect_uri);
  put(body, "refreshToken", request.refresh_token);
  auto op = post(client, "/token", std::move(body));
  auto answer = co_await std::move(op);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  CreateTokenResponse out;
  std::optional<std::int32_t> expires_in;
  auto read = read_answer(*answer, [&](json::ObjectReader& r) {
    r.optional("accessToken", out.access_token)
        .optional("refreshToken", out.refresh_token)
        .optional("expiresIn", expires_in);
  });
  if (!read) co_return std::unexpected(std::move(read.error()));
  // A lifetime of 0 means the answer named none, which differs from a token that has already
  // expired.
  out.expires_in = expires_in.value_or(0);
  co_return out;
}

}  // namespace qv::aws::sso
