// Completing a sign-in lists every account and role: 1,000 accounts of 2 roles at page size 100
// must take exactly 1,010 portal requests (10 account pages, one role page per account) and no
// longer than botocore's paginators listing the same fake.
//
//   qv_bench_sso_roles [accounts=1000] [runs=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "base/json/value.h"
#include "core/accounts/sso/sso_signin.h"
#include "peer_process.h"
#include "platform/aws/http/http_client.h"
#include "platform/aws/sso/sso_client_config.h"
#include "platform/aws/sso/sso_oidc.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times the listing of all accounts and roles of a fake IAM Identity Center and compares it with
// botocore on the same fake. The fake is started with a generated configuration, a device-code
// sign-in yields an access token, and both sides then list with that token. Each side makes one
// run more than asked for and drops its first timing. The result is PASS only if the request count
// is exact and our median is no slower.
std::string fake_config(int accounts) {
  std::string out = R"({"settings": {"page_size": 100}, "accounts": [)";
  for (int i = 0; i < accounts; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%012d", 100000000 + i);
    out += std::string(i ? "," : "") + R"({"accountId": ")" + id + R"(", "accountName": "account )" +
           std::to_string(i) + R"(", "roles": ["Admin", "ReadOnly"]})";
  }
  return out + "]}";
}

// Only the two listing operations count, so other logged requests, such as those of the sign-in,
// do not disturb the total.
std::size_t portal_requests(const std::string& url) {
  auto log = qv::json::Value::parse(qv::aws::test::control_call("GET", url + "/__fake/log"), nullptr, false);
  std::size_t n = 0;
  for (const auto& r : log["requests"]) {
    const std::string op = r.value("operation", "");
    if (op == "ListAccounts" || op == "ListAccountRoles") ++n;
  }
  return n;
}

double median(std::vector<double> v) {
  // The vector is a copy, so the caller's order is kept. For an even count the upper middle value
  // is taken: 1, 2, 3, 4 gives 3.
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int accounts = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  // Done before any child process starts, since children inherit the environment and a proxy would
  // come between the clients and the local fake.
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(v);
  qv::aws::test::PeerProcess fake({qv::aws::test::python_path(), qv::aws::test::fakes_dir() + "/sso_fake.py", "--port",
                                   "0", "--config", fake_config(accounts)});
  if (!fake.ok()) {
    std::fprintf(stderr, "the IAM Identity Center fake did not start\n");
    return 2;
  }
  const std::string url = fake.first_line();

  qv::async::Runtime runtime(2);
  qv::aws::http::HttpClientOptions options;
  options.allow_plain_http = true;
  auto http = std::make_shared<qv::aws::http::HttpClient>(*qv::aws::http::HttpClient::create(runtime.executor(), options));
  auto sessions = std::make_shared<qv::accounts::SsoSessions>(
      nullptr, qv::accounts::SsoEndpoints{url, url}, http, qv::accounts::CliCacheDisabled{});

  // A device-code sign-in that the fake approves at once.
  qv::aws::AwsClient oidc(http, qv::aws::sso::oidc_config("us-east-1", url, true), nullptr);
  auto reg = *runtime.block_on(qv::aws::sso::register_client(oidc, {"bench", "public", {"sso:account:access"}, {}, {}, {}}));
  qv::aws::sso::StartDeviceAuthorizationRequest start;
  // The registered id and secret go into both the authorization and the token exchange, which also
  // needs the device code from the authorization's answer.
  start.client_id = reg->client_id.value_or("");
  start.client_secret = reg->client_secret.value_or("");
  start.start_url = "https://bench.awsapps.com/start";
  auto device = *runtime.block_on(qv::aws::sso::start_device_authorization(oidc, start));
  qv::aws::sso::CreateTokenRequest exchange;
  exchange.client_id = start.client_id;
  exchange.client_secret = start.client_secret;
  exchange.grant_type = qv::aws::sso::kDeviceCodeGrant;
  exchange.device_code = device->device_code;
  auto token = *runtime.block_on(qv::aws::sso::create_token(oidc, exchange));
  if (!token || !token->access_token) {
    std::fprintf(stderr, "the sign-in at the fake failed\n");
    return 2;
  }
  const std::string access = *token->access_token;

  std::vector<double> ours;
  std::size_t roles = 0, requests = 0;
  for (int i = 0; i <= runs; ++i) {
    // Clearing the log before each run makes the count cover that run alone. It is read after the
    // clock has stopped, so reading it costs no measured time.
    qv::aws::test::control_call("DELETE", url + "/__fake/log");
    const auto began = Clock::now();
    auto listed = runtime.block_on(qv::accounts::list_sso_roles(sessions, "us-east-1", access));
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    // The outer value is empty when the runtime stopped, the inner one when the listing itself
    // failed.
    if (!listed || !*listed) {
      std::fprintf(stderr, "the listing failed\n");
      return 1;
    }
    roles = (*listed)->size();
    requests = portal_requests(url);
    if (i > 0) ours.push_back(seconds);  // the first run warms the connection up
  }

  std::vector<double> theirs;
  // One run more than asked for, since the first line of the script's output is dropped below as
  // warm-up.
  const std::string cmd = qv::aws::test::python_path() + " " + QV_SOURCE_DIR + "/bench/sso/botocore_roles.py " + url +
                          " " + access + " " + std::to_string(runs + 1);
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    double s = 0;
    int n = 0, line = 0;
    // Reading ends at the first line that is not two numbers. If the script prints none, theirs
    // stays empty and the verdict is FAIL.
    while (std::fscanf(p, "%lf %d", &s, &n) == 2) {
      if (line++ > 0) theirs.push_back(s);
    }
    ::pclose(p);
  }

  std::printf("accounts %d, roles %zu, portal requests %zu (expected %d)\n", accounts, roles, requests,
              (accounts + 99) / 100 + accounts);
  std::printf("list_sso_roles          median %.3f s over %d runs\n", median(ours), runs);
  std::printf("botocore paginators     median %.3f s over %zu runs\n", median(theirs), theirs.size());
  // Account pages are rounded up, plus one role request per account: 1,000 accounts give 10 +
  // 1,000, and 250 give 3 + 250.
  const bool count_ok = requests == static_cast<std::size_t>((accounts + 99) / 100 + accounts);
  // Without the emptiness check a missing comparison would count as a median of 0.
  const bool speed_ok = !theirs.empty() && median(ours) <= median(theirs);
  std::printf("%s\n", count_ok && speed_ok ? "PASS" : "FAIL");
  // Exit code 1 means a failed listing or a missed target, 2 that the fake or the sign-in did not
  // work.
  return count_ok && speed_ok ? 0 : 1;
}
