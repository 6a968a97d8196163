// The container endpoint and IMDSv2 providers, and the plain-http client they share.
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>

#include "base/json/wipe_strings.h"
#include "base/secure/wipe.h"
#include "platform/aws/credentials/credentials_sources.h"
#include "platform/aws/credentials/credentials_support.h"
#include "platform/aws/http/http_client.h"
#include "platform/aws/s3/aws_request_endpoint.h"
#include "platform/aws/s3/aws_request_failure.h"
#include "platform/aws/s3/retry_policy.h"

namespace qv::aws {

namespace {

using Kind = CredentialsFailure::Kind;

// These base addresses end without a slash; the paths joined to them begin with one.
constexpr std::string_view kEcsHost = "http://169.254.170.2";
constexpr std::string_view kImdsIpv4 = "http://169.254.169.254";
constexpr std::string_view kImdsIpv6 = "http://[fd00:ec2::254]";
// A credentials document, a role name or a session token: far smaller than this.
constexpr std::size_t kMaxAnswerBytes = 1024 * 1024;

// The casts matter: std::tolower is undefined for negative char values.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The credentials document of the container endpoint and of IMDS (Token, Expiration).
ProvideResult credentials_from_json(std::string& body, std::string_view what, const char* provider_name) {
  // With exceptions off, malformed text gives a discarded value, tested below. The parsed tree
  // holds its own copies of the strings, so the body can be wiped at once.
  auto j = nlohmann::json::parse(body, nullptr, false);
  secure::wipe(body);
  // Declared after `j` and so destroyed before it, which wipes the strings in the tree on every
  // return path.
  struct Wiper {
    nlohmann::json& j;
    ~Wiper() { json::wipe_strings(j); }
  } wiper{j};
  auto fail = [&](std::string m) {
    return std::unexpected(credentials_failure(Kind::ProviderError, std::string(what) + " " + m));
  };
  if (j.is_discarded() || !j.is_object()) return fail("answered with something that is not a JSON object");
  // A document without "Code", or with one that is not a string, passes; a string other than
  // "Success" fails even when the HTTP status was 200.
  if (auto code = j.find("Code");
      code != j.end() && code->is_string() && code->get_ref<const std::string&>() != "Success")
    return fail("answered with the code " + code->get<std::string>());
  // Absent, non-string and empty fields all read as none. An empty "Expiration" thus leaves the
  // expiry unset, while an unreadable one such as "soon" fails.
  auto str = [&](const char* name) -> std::optional<std::string> {
    auto it = j.find(name);
    if (it == j.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = str("AccessKeyId");
  auto secret = str("SecretAccessKey");
  if (!id || !secret) return fail("answered without AccessKeyId and SecretAccessKey");
  auto token = str("Token");
  ProvidedCredentials out;
  out.keys = Credentials(std::move(*id), std::move(*secret), token ? std::move(*token) : std::string());
  out.provider_name = provider_name;
  if (auto e = str("Expiration")) {
    out.expiry = parse_iso8601(*e);
    if (!out.expiry) return fail("answered with an Expiration that is not an ISO 8601 time");
  }
  return out;
}

CredentialsFailure transport_failure(std::string what, http::HttpError error) {
  return request_failure(std::move(what), failure_from_http_error(std::move(error)));
}

// Fetches credentials from the container endpoint in up to three attempts. Without an endpoint
// setting it answers NotLoaded, so a chain moves on.
class ContainerProvider final : public CredentialsProvider {
 public:
  explicit ContainerProvider(ProviderEnvironment environment) : environment_(std::move(environment)) {}

  boost::asio::awaitable<ProvideResult> provide_credentials() const override {
    auto environment = environment_;
    // Three outcomes: an error for an unusable setting, an empty optional when nothing is set, or
    // the URL.
    auto url = container_endpoint_url(environment);
    if (!url) co_return std::unexpected(std::move(url.error()));
    if (!*url) co_return std::unexpected(not_loaded("no container credentials endpoint is set"));
    std::optional<std::string> auth;
    // The token file wins over the token variable and is read at each fetch, so a rotated token is
    // picked up. An unreadable file fails the fetch; the variable is not tried instead.
    if (auto file = env_setting(environment, "AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE")) {
      auth = read_small_file(*file);
      if (!auth)
        co_return std::unexpected(credentials_failure(
            Kind::InvalidConfiguration, "the container authorization token file " + *file + " cannot be read"));
      // Trimming drops a newline at the end of the file; the untrimmed text is wiped before `auth`
      // takes the new string.
      auto t = std::string(trim_space(*auth));
      secure::wipe(*auth);
      auth = std::move(t);
    } else {
      auth = env_setting(environment, "AWS_CONTAINER_AUTHORIZATION_TOKEN");
    }
    // The token becomes a header value, which a line break would cut short. After the trim, a
    // file's token can only hold one inside, as in "ab\ncd".
    if (auth && auth->find_first_of("\r\n") != std::string::npos) {
      secure::wipe(*auth);
      co_return std::unexpected(
          invalid_configuration("the container authorization token holds a line break and cannot be sent"));
    }
    auto client_op = metadata_http_client(environment);
    auto client = co_await std::move(client_op);
    if (!client) co_return std::unexpected(std::move(client.error()));

    CredentialsFailure last;
    // Transport errors, status 429 and 5xx are tried again; any other status outside 2xx ends the
    // fetch at once. Answers of 503, 503 and 200 lead to the third answer's document being used.
    for (int attempt = 1; attempt <= 3; ++attempt) {
      // Asks for 200 ms before the second attempt and 300 ms before the third.
      if (attempt > 1) co_await retry_sleep(std::chrono::milliseconds(100 * attempt));
      // Built anew in each round because send() is given the request by move; `auth` is copied in,
      // as a later attempt may need it.
      http::HttpRequest req;
      req.method = "GET";
      req.url = **url;
      req.headers.add("Accept", "application/json");
      if (auth) req.headers.add("Authorization", *auth);
      req.connect_timeout = std::chrono::seconds(2);
      req.total_timeout = std::chrono::seconds(5);
      req.body_limit = kMaxAnswerBytes;
      auto op = (*client)->send(std::move(req));
      auto res = co_await std::move(op);
      if (!res) {
        last = transport_failure("the container credentials endpoint could not be reached", std::move(res.error()));
        continue;
      }
      if (res->status >= 500 || res->status == 429) {
        last =
            credentials_failure(Kind::ProviderError, "the container credentials endpoint answered with HTTP status " +
                                                         std::to_string(res->status));
        if (res->body) secure::wipe(*res->body);
        continue;
      }
      if (res->status < 200 || res->status >= 300) {
        if (res->body) secure::wipe(*res->body);
        if (auth) secure::wipe(*auth);
        co_return std::unexpected(credentials_failure(
            Kind::ProviderError,
            "the container credentials endpoint answered with HTTP status " + std::to_string(res->status)));
      }
      if (auth) secure::wipe(*auth);
      // credentials_from_json wipes this copy, and the response's own body is wiped here. A
      // missing body becomes empty text, which fails as not being JSON.
      std::string body = res->body.value_or("");
      if (res->body) secure::wipe(*res->body);
      co_return credentials_from_json(body, "the container credentials endpoint", "EcsContainer");
    }
    if (auth) secure::wipe(*auth);
    co_return std::unexpected(std::move(last));
  }

  std::string debug_string() const override { return "EcsCredentialsProvider"; }

 private:
  ProviderEnvironment environment_;
};

// Runs IMDSv2 as three requests that build on each other: PUT for a session token, GET for the
// role's name, GET for that role's credentials. Signs that there is no service or no role answer
// NotLoaded, so a chain can pass over machines outside EC2. No request is repeated in this class.
class ImdsProvider final : public CredentialsProvider {
 public:
  explicit ImdsProvider(ProviderEnvironment environment) : environment_(std::move(environment)) {}

  boost::asio::awaitable<ProvideResult> provide_credentials() const override {
    auto environment = environment_;
    if (imds_disabled(environment))
      co_return std::unexpected(not_loaded("the instance metadata service is turned off (AWS_EC2_METADATA_DISABLED)"));
    const std::string base = imds_endpoint(environment);
    auto client_op = metadata_http_client(environment);
    auto client = co_await std::move(client_op);
    if (!client) co_return std::unexpected(std::move(client.error()));
    // Outside EC2 nothing may answer at this address; the limits cap that wait at 1 s to connect
    // and 2 s in all for each request.
    auto request = [&](std::string method, std::string path) {
      http::HttpRequest req;
      req.method = std::move(method);
      req.url = base + path;
      req.connect_timeout = std::chrono::seconds(1);
      req.total_timeout = std::chrono::seconds(2);
      req.body_limit = kMaxAnswerBytes;
      return req;
    };

    auto token_req = request("PUT", "/latest/api/token");
    // The lifetime of 21600 s is 6 hours, though the token serves only the two requests that
    // follow in this fetch.
    token_req.headers.add("X-aws-ec2-metadata-token-ttl-seconds", "21600");
    auto token_op = (*client)->send(std::move(token_req));
    auto token_res = co_await std::move(token_op);
    // At this first step an unreachable service means there is none here, hence NotLoaded. A
    // construction failure is reported instead, since the endpoint itself cannot be used.
    if (!token_res) {
      if (token_res.error().failure == http::HttpFailure::construction)
        co_return std::unexpected(
            transport_failure("the instance metadata endpoint is not usable", std::move(token_res.error())));
      co_return std::unexpected(not_loaded("the instance metadata service could not be reached"));
    }
    if (token_res->status == 403 || token_res->status == 404 || token_res->status == 405)
      co_return std::unexpected(not_loaded("the instance metadata service refused a session token (HTTP status " +
                                           std::to_string(token_res->status) + ")"));
    if (token_res->status != 200 || !token_res->body || token_res->body->empty())
      co_return std::unexpected(credentials_failure(
          Kind::ProviderError, "the instance metadata service answered the token request with HTTP status " +
                                   std::to_string(token_res->status)));
    std::string token = std::move(*token_res->body);
    // Wipes the token on every return below, and also if the coroutine is destroyed at an await.
    struct TokenWiper {
      std::string& t;
      ~TokenWiper() { secure::wipe(t); }
    } token_wiper{token};

    auto role_req = request("GET", "/latest/meta-data/iam/security-credentials/");
    role_req.headers.add("X-aws-ec2-metadata-token", token);
    auto role_op = (*client)->send(std::move(role_req));
    auto role_res = co_await std::move(role_op);
    // The token request succeeded, so the service exists and a transport error now counts as its
    // failure.
    if (!role_res)
      co_return std::unexpected(transport_failure("the instance metadata service failed", std::move(role_res.error())));
    if (role_res->status == 404)
      co_return std::unexpected(
          not_loaded("the instance has no IAM role (instance metadata answered HTTP status 404)"));
    if (role_res->status != 200 || !role_res->body)
      co_return std::unexpected(credentials_failure(
          Kind::ProviderError,
          "the instance metadata service answered with HTTP status " + std::to_string(role_res->status)));
    // Only the first line of the answer is used as the role: "app-role\nother" gives "app-role".
    std::string role(trim_space(*role_res->body));
    if (auto nl = role.find_first_of("\r\n"); nl != std::string::npos) role.resize(nl);
    if (role.empty()) co_return std::unexpected(not_loaded("the instance has no IAM role"));

    auto creds_req = request("GET", "/latest/meta-data/iam/security-credentials/" + role);
    creds_req.headers.add("X-aws-ec2-metadata-token", token);
    auto creds_op = (*client)->send(std::move(creds_req));
    auto creds_res = co_await std::move(creds_op);
    if (!creds_res)
      co_return std::unexpected(
          transport_failure("the instance metadata service failed", std::move(creds_res.error())));
    if (creds_res->status != 200 || !creds_res->body) {
      if (creds_res->body) secure::wipe(*creds_res->body);
      co_return std::unexpected(credentials_failure(
          Kind::ProviderError, "the instance metadata service answered the credentials request with HTTP status " +
                                   std::to_string(creds_res->status)));
    }
    // Moved into a named local because credentials_from_json takes a reference and wipes the text
    // behind it.
    std::string body = std::move(*creds_res->body);
    co_return credentials_from_json(body, "the instance metadata service", "IMDSv2");
  }

  std::string debug_string() const override { return "ImdsCredentialsProvider"; }

 private:
  ProviderEnvironment environment_;
};

}  // namespace

namespace {

// The link-local addresses on which container platforms serve credentials over plain http.
bool is_container_agent_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return false;
  std::string_view authority = url.substr(kScheme.size());
  authority = authority.substr(0, authority.find('/'));
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // A bracketed IPv6 host keeps its colons; cutting at the first ':' as below would leave only
    // "[fd00" of "[fd00:ec2::23]".
    host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return host == "169.254.170.2" || host == "169.254.170.23" || host == "[fd00:ec2::23]";
}

}  // namespace

std::expected<std::optional<std::string>, CredentialsFailure> container_endpoint_url(
    const ProviderEnvironment& environment) {
  // The relative setting wins when both are set. "v2/x" and "/v2/x" both give kEcsHost followed by
  // "/v2/x".
  if (auto rel = env_setting(environment, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI")) {
    return std::string(kEcsHost) + (rel->starts_with('/') ? "" : "/") + *rel;
  }
  auto full = env_setting(environment, "AWS_CONTAINER_CREDENTIALS_FULL_URI");
  // A success that holds no URL; ContainerProvider turns it into NotLoaded.
  if (!full) return std::nullopt;
  // https anywhere; plain http only to a loopback host or the container agents' own
  // link-local addresses.
  const std::string_view without_query = std::string_view(*full).substr(0, full->find('?'));
  // The query is left out of the URL checks only; the value returned keeps it. A '#' anywhere
  // refuses the value.
  if (full->find('#') == std::string::npos &&
      (is_container_agent_url(without_query) || parse_endpoint_url(without_query, /*allow_loopback_http=*/true)))
    return *full;
  return std::unexpected(invalid_configuration(
      "AWS_CONTAINER_CREDENTIALS_FULL_URI must be an https URL, or an http URL of a loopback host or a container "
      "credentials agent"));
}

std::string imds_endpoint(const ProviderEnvironment& environment) {
  // An explicit endpoint wins over the mode. Trailing slashes go because the request paths begin
  // with one: a base ending in "/" would otherwise give "//latest/api/token".
  if (auto ep = env_setting(environment, "AWS_EC2_METADATA_SERVICE_ENDPOINT")) {
    while (ep->ends_with('/')) ep->pop_back();
    return *ep;
  }
  // Another mode, or none, falls through to IPv4.
  if (auto mode = env_setting(environment, "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE");
      mode && equals_ignore_case(*mode, "IPv6"))
    return std::string(kImdsIpv6);
  return std::string(kImdsIpv4);
}

bool imds_disabled(const ProviderEnvironment& environment) {
  auto v = env_setting(environment, "AWS_EC2_METADATA_DISABLED");
  // "TRUE" and "True" count as well; other values such as "1" leave the service on.
  return v && equals_ignore_case(*v, "true");
}

// Returns a client that may send plain http. The coroutine holds `environment` by reference, so
// the caller must keep it alive until the await ends; both providers pass the copy in their own
// frame.
boost::asio::awaitable<std::expected<std::shared_ptr<http::HttpClient>, CredentialsFailure>> metadata_http_client(
    const ProviderEnvironment& environment) {
  if (environment.http && environment.http->options().allow_plain_http) co_return environment.http;
  // A client that refuses plain http is left as it is: a second one is made from its options with
  // that switch on, bound to the executor of the awaiting coroutine.
  http::HttpClientOptions options = environment.http ? environment.http->options() : http::HttpClientOptions{};
  options.allow_plain_http = true;
  auto created = http::HttpClient::create(co_await boost::asio::this_coro::executor, options);
  if (!created)
    co_return std::unexpected(credentials_failure(Kind::ProviderError, "no HTTP client: " + created.error().message));
  co_return std::make_shared<http::HttpClient>(std::move(*created));
}

std::shared_ptr<const CredentialsProvider> container_provider(ProviderEnvironment environment) {
  return std::make_shared<ContainerProvider>(std::move(environment));
}

std::shared_ptr<const CredentialsProvider> imds_provider(ProviderEnvironment environment) {
  return std::make_shared<ImdsProvider>(std::move(environment));
}

}  // namespace qv::aws
