// The standard chain: its order, and the web identity, container and IMDS providers against
// loopback servers of the test's own. Nothing here leaves 127.0.0.1.
#include <mutex>

#include "credentials_test_support.h"
#include "loopback_server.h"
#include "platform/aws/credentials/credentials_chain.h"
#include "platform/aws/credentials/credentials_sources.h"

namespace qv::aws::test {
namespace {

using Kind = CredentialsFailure::Kind;
using http::test::LoopbackServer;
using http::test::ReceivedRequest;

// A loopback server that records every request and answers through `respond`.
class Recorder {
 public:
  // The handler captures this, so a Recorder has to stay where it was built; its mutex already
  // rules out copying and moving. Each request is recorded before it is answered, so a client that
  // has its answer can count on finding the request in the list.
  explicit Recorder(std::function<std::string(const ReceivedRequest&)> respond)
      : respond_(std::move(respond)), server_(http::test::answer_each([this](const ReceivedRequest& r) {
          {
            // The lock covers only the append and is released before respond_ runs, so a reader of
            // the list never waits for an answer to be built.
            std::lock_guard lock(mu_);
            requests_.push_back(r);
          }
          return respond_(r);
        })) {}
  std::string url(std::string_view path = "") const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
  }
  std::vector<ReceivedRequest> requests() {
    // Returns a copy taken under the lock, so a test can inspect it while the server is still able
    // to record.
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  std::function<std::string(const ReceivedRequest&)> respond_;
  std::mutex mu_;
  std::vector<ReceivedRequest> requests_;
  // Declared last so that it is built after, and destroyed before, the members its handler uses.
  LoopbackServer server_;
};

// The id and the token name are pasted in without escaping and must be plain text. The expiry lies
// far ahead so that the credentials count as fresh.
std::string creds_json(const std::string& id, const std::string& token_name = "Token") {
  return R"({"Code": "Success", "AccessKeyId": ")" + id + R"(", "SecretAccessKey": "sec", ")" + token_name +
         R"(": "tok", "Expiration": "2099-01-01T00:00:00Z"})";
}

// A fixed STS answer. Tests recognise this provider by ASIAWEB and webtoken, and the Expiration
// element is what gives the result its expiry.
const char* kWebIdentityAnswer =
    "<AssumeRoleWithWebIdentityResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\">"
    "<AssumeRoleWithWebIdentityResult><Credentials><AccessKeyId>ASIAWEB</AccessKeyId>"
    "<SecretAccessKey>websecret</SecretAccessKey><SessionToken>webtoken</SessionToken>"
    "<Expiration>2099-01-01T00:00:00Z</Expiration></Credentials><AssumedRoleUser><Arn>arn:aws:sts::1:assumed-role/W/s"
    "</Arn><AssumedRoleId>AROA:s</AssumedRoleId></AssumedRoleUser></AssumeRoleWithWebIdentityResult>"
    "</AssumeRoleWithWebIdentityResponse>";

// An IMDS double: token, role list, credentials.
std::string imds_answer(const ReceivedRequest& r) {
  if (r.method == "PUT" && r.target == "/latest/api/token") {
    // Insists on the requested token lifetime, 21600 seconds or six hours, so a client that leaves
    // the header out fails at this first step.
    if (r.header("X-aws-ec2-metadata-token-ttl-seconds") != "21600") return http::test::http_response(400, "");
    return http::test::http_response(200, "imds-session-token");
  }
  // Every other request needs the token issued above, so a client that skips the token step gets
  // 401.
  if (r.header("X-aws-ec2-metadata-token") != "imds-session-token") return http::test::http_response(401, "");
  // The role name ends in a line feed on purpose. The client has to strip it, or its next request
  // misses the exact target below and gets 404.
  if (r.method == "GET" && r.target == "/latest/meta-data/iam/security-credentials/")
    return http::test::http_response(200, "the-role\n");
  if (r.method == "GET" && r.target == "/latest/meta-data/iam/security-credentials/the-role")
    return http::test::http_response(200, creds_json("AKIDIMDS"));
  return http::test::http_response(404, "");
}

class ChainTest : public RequestTest {
 protected:
  // Builds a new chain for each call, so no credentials held by an earlier one can answer for it.
  // The variables come from the map, and STS is redirected to the loopback double.
  ProvideResult resolve(EnvMap vars) {
    auto env = fake_environment(std::move(vars), home_.path(), http_);
    // Read at each call, so a test may point sts_url_ at another server first.
    env.sts_endpoint = sts_url_;
    auto chain = load_default_credentials_chain(std::nullopt, env);
    EXPECT_TRUE(chain.has_value()) << "the chain always gives a handle";
    // EXPECT doesn't leave the function, so this return keeps the missing handle from being used.
    if (!chain) return std::unexpected(CredentialsFailure{});
    return run(chain->resolve());
  }
  // Every setting of every provider, each pointing at a loopback double.
  EnvMap everything() {
    // Also writes the credentials and token files to the home directory, so turning the profile
    // provider off means deleting a file, not dropping a variable.
    home_.file(".aws/credentials", "[default]\naws_access_key_id = AKIDPROFILE\naws_secret_access_key = p\n");
    return {{"AWS_ACCESS_KEY_ID", "AKIDENV"},
            {"AWS_SECRET_ACCESS_KEY", "e"},
            {"AWS_WEB_IDENTITY_TOKEN_FILE", home_.file("token", "the-web-token\n")},
            {"AWS_ROLE_ARN", "arn:aws:iam::1:role/W"},
            {"AWS_CONTAINER_CREDENTIALS_FULL_URI", container_.url("/creds")},
            {"AWS_EC2_METADATA_DISABLED", "false"},
            {"AWS_EC2_METADATA_SERVICE_ENDPOINT", imds_.url()}};
  }

  TempDir home_;
  Recorder sts_{[](const ReceivedRequest&) { return http::test::http_response(200, kWebIdentityAnswer); }};
  Recorder container_{[](const ReceivedRequest&) { return http::test::http_response(200, creds_json("AKIDECS")); }};
  Recorder imds_{imds_answer};
  // Has to follow sts_, whose port it reads while the members are being initialised.
  std::optional<std::string> sts_url_ = sts_.url();
};

// Starts with every provider able to answer and takes away the winner of each step, so the next in
// line must take over. The drops add up, because vars and the home directory carry over from step
// to step.
TEST_F(ChainTest, EachProviderBeatsTheOnesAfterIt) {
  auto vars = everything();
  struct Step {
    const char* drop;  // the setting removed before this step
    const char* provider;
    const char* key;
  };
  // Some drops leave half a configuration behind. A secret key without its access key, and a role
  // without a token file, must both let the chain move on.
  for (const Step& s :
       {Step{nullptr, "EnvironmentVariable", "AKIDENV"}, Step{"AWS_ACCESS_KEY_ID", "ProfileFile", "AKIDPROFILE"},
        Step{"profile", "WebIdentityToken", "ASIAWEB"}, Step{"AWS_WEB_IDENTITY_TOKEN_FILE", "EcsContainer", "AKIDECS"},
        Step{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "IMDSv2", "AKIDIMDS"}}) {
    // "profile" is not a variable but a marker for deleting the credentials file.
    if (s.drop && std::string(s.drop) == "profile") {
      std::filesystem::remove(home_.path() + "/.aws/credentials");
    } else if (s.drop) {
      vars.erase(s.drop);
    }
    SCOPED_TRACE(s.provider);
    auto r = resolve(vars);
    ASSERT_TRUE(r.has_value()) << describe(r.error());
    EXPECT_EQ(r->provider_name, s.provider);
    EXPECT_EQ(r->keys.access_key_id, s.key);
  }
  // The counts show that no provider is contacted before its turn: in five steps STS and the
  // container saw one request each, and IMDS three, for the token, the role list and the
  // credentials.
  EXPECT_EQ(sts_.requests().size(), 1u);
  EXPECT_EQ(container_.requests().size(), 1u);
  EXPECT_EQ(imds_.requests().size(), 3u);

  vars.erase("AWS_EC2_METADATA_SERVICE_ENDPOINT");
  // Upper case shows that the switch ignores case. With the loopback endpoint gone, it also keeps
  // the test off the real metadata address.
  vars["AWS_EC2_METADATA_DISABLED"] = "TRUE";
  auto none = resolve(vars);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().kind, Kind::NotLoaded) << describe(none.error());
  // When nothing is configured the error must mention every provider tried, so a user can see
  // where credentials were looked for.
  for (const char* part : {"environment variables", "profile", "web identity", "container", "instance metadata"})
    EXPECT_NE(none.error().message.find(part), std::string::npos) << part;
}

TEST_F(ChainTest, WebIdentityIsSentUnsignedWithTheToken) {
  auto vars = everything();
  // Removes the two providers that come before web identity.
  vars.erase("AWS_ACCESS_KEY_ID");
  std::filesystem::remove(home_.path() + "/.aws/credentials");
  vars["AWS_ROLE_SESSION_NAME"] = "my session";
  auto r = resolve(vars);
  ASSERT_TRUE(r.has_value()) << describe(r.error());
  EXPECT_EQ(r->keys.session_token, "webtoken");
  ASSERT_TRUE(r->expiry.has_value());
  auto reqs = sts_.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  // The token is itself the proof of identity, and there are no keys yet to sign with, so neither
  // signing header may appear.
  EXPECT_FALSE(reqs[0].header("Authorization").has_value());
  EXPECT_FALSE(reqs[0].header("X-Amz-Security-Token").has_value());
  EXPECT_NE(reqs[0].body.find("Action=AssumeRoleWithWebIdentity"), std::string::npos);
  EXPECT_NE(reqs[0].body.find("&WebIdentityToken=the-web-token"), std::string::npos) << reqs[0].body;
  EXPECT_EQ(reqs[0].body.find("%0A"), std::string::npos) << "the token file's line end is not sent";
  EXPECT_NE(reqs[0].body.find("RoleArn=arn%3Aaws%3Aiam%3A%3A1%3Arole%2FW"), std::string::npos) << reqs[0].body;
  // The space is sent as %20, not as the plus sign that some form encoders use.
  EXPECT_NE(reqs[0].body.find("RoleSessionName=my%20session"), std::string::npos) << reqs[0].body;

  // Container and IMDS could still answer, but a half-configured provider must fail rather than
  // let the chain pick up another identity unnoticed.
  vars.erase("AWS_ROLE_ARN");
  auto half = resolve(vars);
  ASSERT_FALSE(half.has_value());
  EXPECT_EQ(half.error().kind, Kind::InvalidConfiguration) << "a token file without a role stops the chain";
}

TEST_F(ChainTest, ContainerSendsTheAuthorizationToken) {
  // Instance metadata is switched off because these variables give it no loopback endpoint.
  EnvMap vars{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", container_.url("/v2/credentials?id=1")},
              {"AWS_CONTAINER_AUTHORIZATION_TOKEN", "plain-token"},
              {"AWS_EC2_METADATA_DISABLED", "true"}};
  ASSERT_TRUE(resolve(vars).has_value());
  // The token variable stays set, so the second request shows which source wins. The file's line
  // end must not reach the header.
  vars["AWS_CONTAINER_AUTHORIZATION_TOKEN_FILE"] = home_.file("auth", "file-token\n");
  auto r = resolve(vars);
  ASSERT_TRUE(r.has_value()) << describe(r.error());
  EXPECT_EQ(r->provider_name, "EcsContainer");
  EXPECT_EQ(r->keys.session_token, "tok");
  auto reqs = container_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The query string has to survive, as it can be part of what identifies the credentials.
  EXPECT_EQ(reqs[0].target, "/v2/credentials?id=1");
  EXPECT_EQ(reqs[0].header("Authorization"), "plain-token");
  EXPECT_EQ(reqs[1].header("Authorization"), "file-token") << "the file wins over the variable";
}

TEST_F(ChainTest, ContainerUrlRules) {
  // Calls only the function that works out the URL. Nothing is sent, so the real addresses below
  // are never contacted.
  auto url = [&](EnvMap vars) {
    return container_endpoint_url(fake_environment(std::move(vars), home_.path(), http_));
  };
  EXPECT_EQ(url({{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/v2/credentials/abc"}}).value(),
            "http://169.254.170.2/v2/credentials/abc");
  // With both variables set, the relative one wins and the full URL is ignored.
  EXPECT_EQ(url({{"AWS_CONTAINER_CREDENTIALS_RELATIVE_URI", "/rel"},
                 {"AWS_CONTAINER_CREDENTIALS_FULL_URI", "https://x.example/"}})
                .value(),
            "http://169.254.170.2/rel");
  // Over https any host is accepted, while plain http is limited to loopback and the container
  // agents' addresses.
  EXPECT_EQ(url({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "https://creds.example.com/get"}}).value(),
            "https://creds.example.com/get");
  EXPECT_EQ(url({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://127.0.0.1:9/x"}}).value(), "http://127.0.0.1:9/x");
  EXPECT_EQ(url({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", "http://[::1]:9/x"}}).value(), "http://[::1]:9/x");
  // The container agents' own link-local addresses take plain http; only the parse is checked here.
  for (const char* agent : {"http://169.254.170.23/v1/credentials", "http://[fd00:ec2::23]/v1/credentials",
                            "http://169.254.170.2:80/creds"}) {
    EXPECT_EQ(url({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", agent}}).value(), agent);
  }
  // Three outcomes are told apart: a URL, a success without one when nothing is configured, and an
  // error for a URL that breaks the rules.
  EXPECT_FALSE(url({}).value().has_value());
  for (const char* refused : {"http://creds.example.com/get", "http://169.254.170.230/v1/credentials",
                              "http://169.254.170.2.example.com/x", "ftp://127.0.0.1/"}) {
    auto r = url({{"AWS_CONTAINER_CREDENTIALS_FULL_URI", refused}});
    ASSERT_FALSE(r.has_value()) << refused;
    EXPECT_EQ(r.error().kind, Kind::InvalidConfiguration);
  }
}

// A container URL is an explicit choice, so its failure ends the chain even though the IMDS double
// is ready to answer.
TEST_F(ChainTest, ContainerFailureStopsTheChainBeforeImds) {
  Recorder broken([](const ReceivedRequest&) { return http::test::http_response(500, "no"); });
  EnvMap vars{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", broken.url("/creds")},
              {"AWS_EC2_METADATA_DISABLED", "false"},
              {"AWS_EC2_METADATA_SERVICE_ENDPOINT", imds_.url()}};
  auto r = resolve(vars);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::ProviderError) << describe(r.error());
  // A 500 answer is retried, which makes three requests in all, before the provider gives up.
  EXPECT_EQ(broken.requests().size(), 3u) << "tried three times";
  EXPECT_TRUE(imds_.requests().empty());
  // A URL refused by the rules stops the chain as well, but as a configuration mistake and not as
  // a provider error.
  vars["AWS_CONTAINER_CREDENTIALS_FULL_URI"] = "http://example.com/creds";
  auto refused = resolve(vars);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::InvalidConfiguration);
}

TEST_F(ChainTest, ImdsSessionTokenRoleAndCredentials) {
  // The trailing slash must not be doubled when paths are appended, because the double compares
  // targets exactly. Leaving the switch unset also shows that the provider is on by default.
  EnvMap vars{{"AWS_EC2_METADATA_SERVICE_ENDPOINT", imds_.url("/")}};  // not disabled
  auto r = resolve(vars);
  ASSERT_TRUE(r.has_value()) << describe(r.error());
  EXPECT_EQ(r->provider_name, "IMDSv2");
  EXPECT_EQ(r->keys.access_key_id, "AKIDIMDS");
  EXPECT_EQ(r->keys.session_token, "tok");
  ASSERT_TRUE(r->expiry.has_value());
  auto reqs = imds_.requests();
  // The order is fixed, since each request needs something from the one before: the token first,
  // then the role name.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].method, "PUT");
  EXPECT_EQ(reqs[1].target, "/latest/meta-data/iam/security-credentials/");
  EXPECT_EQ(reqs[2].target, "/latest/meta-data/iam/security-credentials/the-role");
}

// IMDS is tried without being asked for, so a machine that lacks it is a normal case. No role, no
// server and a refusal all count as having no credentials, unlike a failing container endpoint.
TEST_F(ChainTest, ImdsWithoutRoleOrUnreachableIsNotLoaded) {
  // Hands out a token but answers 404 for the role list, as for an instance with no role attached.
  Recorder no_role([](const ReceivedRequest& r) {
    if (r.method == "PUT") return http::test::http_response(200, "t");
    return http::test::http_response(404, "");
  });
  auto r = resolve({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", no_role.url()}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, Kind::NotLoaded) << describe(r.error());
  EXPECT_NE(r.error().message.find("no IAM role"), std::string::npos);

  std::string closed_url;
  {
    // The inner scope ends the server, leaving a loopback URL with nothing behind it.
    Recorder gone([](const ReceivedRequest&) { return std::string(); });
    closed_url = gone.url();
  }
  auto unreachable = resolve({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", closed_url}});
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().kind, Kind::NotLoaded) << describe(unreachable.error());

  // Refuses even the token request, so the provider gets no further than its first step.
  Recorder refused([](const ReceivedRequest&) { return http::test::http_response(403, ""); });
  auto forbidden = resolve({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", refused.url()}});
  ASSERT_FALSE(forbidden.has_value());
  EXPECT_EQ(forbidden.error().kind, Kind::NotLoaded);
}

TEST_F(ChainTest, AnEndlessAnswerIsCutOffAtTheProvidersLimit) {
  // Each attempt may leave what the sockets hold on top of the 1 MiB it reads; far below the flood.
  constexpr std::uint64_t kMostWritten = 3 * 32ull * 1024 * 1024;
  const struct {
    const char* what;
    std::function<EnvMap(const std::string& url)> vars;
  } cases[] = {
      {"web identity",
       [&](const std::string& url) {
         sts_url_ = url;
         return EnvMap{{"AWS_WEB_IDENTITY_TOKEN_FILE", home_.file("token", "the-web-token\n")},
                       {"AWS_ROLE_ARN", "arn:aws:iam::1:role/W"}};
       }},
      {"container", [](const std::string& url) { return EnvMap{{"AWS_CONTAINER_CREDENTIALS_FULL_URI", url + "/creds"}}; }},
      {"instance metadata",
       [](const std::string& url) { return EnvMap{{"AWS_EC2_METADATA_SERVICE_ENDPOINT", url}}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new counter for each case, so one provider's traffic isn't charged to the next.
    auto f = std::make_shared<http::test::Flood>();
    f->size = 256ull * 1024 * 1024;
    LoopbackServer server(http::test::flood(f));
    auto r = resolve(c.vars("http://127.0.0.1:" + std::to_string(server.port())));
    ASSERT_FALSE(r.has_value());
    // Failing alone would not be enough, as a provider could read everything and then reject it.
    // The bytes written show that it stopped early.
    EXPECT_LT(f->written.load(), kMostWritten) << "the provider read on past its limit";
  }
}

// Tests the two helpers directly, so the default addresses can be checked without contacting them.
TEST_F(ChainTest, ImdsEndpointAndSwitch) {
  auto env = [&](EnvMap vars) { return fake_environment(std::move(vars), home_.path(), http_); };
  EXPECT_EQ(imds_endpoint(env({})), "http://169.254.169.254");
  EXPECT_EQ(imds_endpoint(env({{"AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE", "IPv6"}})), "http://[fd00:ec2::254]");
  // An explicit endpoint replaces the default, and its trailing slash is removed so that paths can
  // be appended.
  EXPECT_EQ(imds_endpoint(env({{"AWS_EC2_METADATA_SERVICE_ENDPOINT", "http://127.0.0.1:5/"}})), "http://127.0.0.1:5");
  EXPECT_TRUE(imds_disabled(env({{"AWS_EC2_METADATA_DISABLED", "true"}})));
  // Case and surrounding spaces are ignored, but only the word true switches the provider off; "1"
  // does not.
  EXPECT_TRUE(imds_disabled(env({{"AWS_EC2_METADATA_DISABLED", " True "}})));
  EXPECT_FALSE(imds_disabled(env({{"AWS_EC2_METADATA_DISABLED", "1"}})));
  EXPECT_FALSE(imds_disabled(env({})));
}

TEST_F(ChainTest, ProfileSelectionAndItsFailures) {
  home_.file(
      ".aws/config",
      "[default]\nregion = eu-west-1\n[profile work]\naws_access_key_id = AKIDWORK\naws_secret_access_key = w\n");
  // Kept as a base that each scenario copies, so settings from one don't leak into the next.
  EnvMap off{{"AWS_EC2_METADATA_DISABLED", "true"}};
  auto only_region = resolve(off);
  ASSERT_FALSE(only_region.has_value());
  EXPECT_EQ(only_region.error().kind, Kind::NotLoaded) << "a default profile with only a region passes on";

  auto work = off;
  work["AWS_PROFILE"] = "work";
  auto r = resolve(work);
  ASSERT_TRUE(r.has_value()) << describe(r.error());
  EXPECT_EQ(r->keys.access_key_id, "AKIDWORK");

  // A profile asked for by name has to exist. Passing on here could silently use other
  // credentials, whereas an unusable default profile is simply skipped.
  work["AWS_PROFILE"] = "ghost";
  auto ghost = resolve(work);
  ASSERT_FALSE(ghost.has_value());
  EXPECT_EQ(ghost.error().kind, Kind::InvalidConfiguration);

  // Files named by the variables; a malformed one is reported by file and line only.
  auto custom = off;
  custom["AWS_CONFIG_FILE"] = home_.file("other/config", "[default]\n");
  custom["AWS_SHARED_CREDENTIALS_FILE"] =
      home_.file("other/credentials", "aws_secret_access_key = SECRETONLINE1\n[default]\naws_access_key_id = A\n");
  auto bad = resolve(custom);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, Kind::InvalidConfiguration) << describe(bad.error());
  EXPECT_NE(bad.error().message.find(home_.path() + "/other/credentials:1"), std::string::npos) << bad.error().message;
  // Searches all the text of the error, not just its message.
  EXPECT_EQ(all_text(bad.error()).find("SECRETONLINE1"), std::string::npos);

  // The malformed file is still on disk, so a result other than InvalidConfiguration shows that
  // the empty setting keeps it from being read.
  custom["AWS_SHARED_CREDENTIALS_FILE"] = "";  // not read
  custom["AWS_CONFIG_FILE"] = "~/other/config";
  auto empty = resolve(custom);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().kind, Kind::NotLoaded);
}

TEST_F(ChainTest, EnvironmentVariablesNeedBothKeys) {
  // One key without the other counts as not configured, not as a mistake, so the chain moves on
  // and finds nothing.
  EnvMap vars{{"AWS_ACCESS_KEY_ID", "AKIDENV"}, {"AWS_EC2_METADATA_DISABLED", "true"}};
  auto half = resolve(vars);
  ASSERT_FALSE(half.has_value());
  EXPECT_EQ(half.error().kind, Kind::NotLoaded);
  vars["AWS_SECRET_ACCESS_KEY"] = "s";
  vars["AWS_SESSION_TOKEN"] = "t";
  auto r = resolve(vars);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->keys.session_token, "t");
  // Keys from variables carry no expiry, unlike those from the web identity and IMDS answers.
  EXPECT_FALSE(r->expiry.has_value());
}

}  // namespace
}  // namespace qv::aws::test
