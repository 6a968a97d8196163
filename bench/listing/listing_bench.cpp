// Time and peak memory to stream 100,000 objects of one prefix through objects_list from the
// S3 fake in fast mode, against `aws s3api list-objects-v2` and `rclone lsf` on the same
// server. Our cost should be bounded by the server: at most 0.2x the faster peer's time.
// Given a URL, it lists that server's bench/big/ instead (the native benchmark server started
// with `--keys bench/big/=N`), which must hold exactly `objects` keys there, and times the
// server itself after each of our runs: the same pages fetched one after another by curl on one
// connection. QV_BENCH_PEERS=0 leaves the AWS CLI and rclone out.
//
//   qv_bench_listing [objects=100000] [runs=3] [URL]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "base/async/runtime.h"
#include "core/browse/object_listing.h"
#include "core/s3/s3_clients.h"
#include "peer_process.h"
#include "platform/aws/credentials/credentials_provider.h"

namespace {

using Clock = std::chrono::steady_clock;
// One key pair for every party: our client, curl, the AWS CLI and rclone sign with it, and the
// fake's config registers it.
constexpr const char* kKey = "AKIDBENCH";
constexpr const char* kSecret = "bench-secret";

// Answers every account id with the same connection, which is how main hands the endpoint, region
// and credentials to S3Clients.
class BenchDirectory final : public qv::accounts::AccountDirectory {
 public:
  explicit BenchDirectory(std::string url) {
    connection_.account_context_id = "acct-bench";
    connection_.region = "us-east-1";
    connection_.endpoint_url = std::move(url);
    connection_.force_path_style = true;
    qv::aws::ProvidedCredentials creds{qv::aws::Credentials(kKey, kSecret), std::nullopt, "static"};
    connection_.provider = qv::aws::SharedCredentialsProvider(qv::aws::static_provider(std::move(creds)));
  }
  std::expected<qv::accounts::AccountConnection, qv::CoreError> resolve_account_context(
      std::string_view) const override {
    return connection_;
  }

 private:
  qv::accounts::AccountConnection connection_;
};

// One timed run. ok starts as false, so a run that returns an empty Sample because it never
// started counts as failed, not as a run of zero seconds.
struct Sample {
  double seconds = 0;
  double cpu_seconds = 0;  // user and system
  long peak_kib = 0;
  bool ok = false;
};

// Seconds and microseconds are summed apart: 1.25 s of user and 0.9 s of system time give 1 +
// 1150000 / 1e6 = 2.15.
double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// RUSAGE_SELF covers all threads of the process, so the runtime's work is counted too. The value
// grows from process start, hence the difference of two readings in run_ours.
double own_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return cpu_seconds(u);
}

// The 6 skips the label, then atol passes over the blanks and stops at the unit, so a line with
// 51200 kB gives 51200. Without such a line the result is 0.
long read_hwm_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Resets the peak to the current resident size, so the next peak is this run's own.
void reset_hwm() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Lists the prefix once in this process and blocks until the listing reports its end. The sink
// fulfils a promise that this thread waits on, and the run is ok only when the total in the Done
// event equals expected.
Sample run_ours(qv::async::Runtime& runtime, const qv::browse::ListingServices& services, std::uint64_t expected) {
  reset_hwm();
  // Shared because the sink's lambda copies its captures and a promise cannot be copied.
  auto done = std::make_shared<std::promise<std::uint64_t>>();
  auto finished = done->get_future();
  auto total = std::make_shared<std::uint64_t>(0);
  qv::browse::EventSink sink = [done, total](std::string json) {
    if (json.starts_with("{\"event\":\"Done\"")) {
      auto at = json.find("\"totalObjects\":");
      // 15 is the length of the search text with its quotes and colon, so parsing starts at the
      // first digit.
      done->set_value(std::strtoull(json.c_str() + at + 15, nullptr, 10));
    } else if (json.starts_with("{\"event\":\"Failed\"")) {
      std::fprintf(stderr, "listing failed: %s\n", json.c_str());
      // A failure must fulfil the promise too, or finished.get() would wait forever; 0 differs
      // from any non-zero expected count.
      done->set_value(0);
    }
    return true;
  };
  const double cpu_start = own_cpu_seconds();
  const auto start = Clock::now();
  auto started = qv::browse::start_object_listing(services, runtime.executor(),
                                                  {"acct-bench", "bench", "big/", std::nullopt, std::nullopt}, sink);
  // Without a started listing no event may come, so the future must not be waited on.
  if (!started) return {};
  const std::uint64_t listed = finished.get();
  Sample s;
  s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  s.cpu_seconds = own_cpu_seconds() - cpu_start;
  s.peak_kib = read_hwm_kib();
  s.ok = listed == expected;
  return s;
}

// Runs a peer with its output thrown away; its own peak resident size from wait4.
// `drop` names variables the peer must not see.
Sample run_peer(std::vector<std::string> argv, std::vector<std::string> extra_env,
                const std::vector<std::string>& drop = {}) {
  std::vector<std::string> env = qv::aws::test::environment_without(drop, std::move(extra_env));
  std::vector<char*> cargv = qv::aws::test::exec_vector(argv);
  std::vector<char*> cenv = qv::aws::test::exec_vector(env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Taken before the spawn, so a peer's time includes its process start-up, which our in-process
  // runs do not have.
  const auto start = Clock::now();
  const int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return {};
  int status = 0;
  rusage usage{};
  // wait4 reports this child's usage, where getrusage(RUSAGE_CHILDREN) would mix in the peers that
  // ran before it. Linux gives ru_maxrss in KiB, the unit of peak_kib.
  wait4(pid, &status, 0, &usage);
  Sample s;
  s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  s.cpu_seconds = cpu_seconds(usage);
  s.peak_kib = usage.ru_maxrss;
  s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return s;
}

// curl fetching the listing's pages one after another on one connection, as objects_list asks
// for them (the native server's tokens are its next start-after, so start-after stands in).
std::vector<std::string> server_pages(const std::string& url, std::uint64_t objects) {
  std::vector<std::string> argv = {"curl", "-sS", "--fail", "--noproxy", "*", "--aws-sigv4", "aws:amz:us-east-1:s3",
                                   "--user", std::string(kKey) + ":" + kSecret};
  const std::string page = url + "/bench?list-type=2&prefix=big%2F&max-keys=1000&encoding-type=url";
  for (std::uint64_t i = 0; i < objects; i += 1000) {
    char after[32];
    // At i = 0 the subtraction wraps round to a 20-digit number; it fits the buffer and goes
    // unused, as the first page takes the plain URL.
    std::snprintf(after, sizeof after, "%06llu", static_cast<unsigned long long>(i - 1));
    argv.push_back(i == 0 ? page : page + "&start-after=big%2F" + after);
  }
  return argv;
}

bool on_path(const char* program) {
  std::string cmd = std::string("command -v ") + program + " > /dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// When PATH has no aws, names the pyenv shim under the home directory without checking it; if
// nothing is there, the row ends up marked as failed.
std::string aws_cli() {
  if (on_path("aws")) return "aws";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/root") + "/.pyenv/shims/aws";
}

struct Row {
  std::string name;
  std::vector<Sample> samples;
  // Sorts a copy by time and returns a whole Sample, so the CPU time and peak shown come from the
  // same run as the seconds. Three runs give index 1; four give index 2, the slower of the middle
  // two.
  Sample median() const {
    auto s = samples;
    std::sort(s.begin(), s.end(), [](const Sample& a, const Sample& b) { return a.seconds < b.seconds; });
    return s.empty() ? Sample{} : s[s.size() / 2];
  }
  // The check for emptiness is needed because all_of is true for no samples.
  bool all_ok() const {
    return !samples.empty() && std::all_of(samples.begin(), samples.end(), [](const Sample& s) { return s.ok; });
  }
};

}  // namespace

// Exit status: 0 when the targets that apply are met, 1 when one is missed or a run needed for a
// comparison failed, 2 when the fake did not start.
int main(int argc, char** argv) {
  const std::uint64_t objects = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  // Done before the runtime exists, because changing the environment is not thread-safe. A proxy
  // left in place could end up in the measured times.
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(v);
  ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);

  std::optional<qv::aws::test::PeerProcess> fake;
  std::string url = argc > 3 ? argv[3] : "";
  if (url.empty()) {
    const std::string config = std::string(R"({"region": "us-east-1", "fast": true, "keys": [{"access_key": ")") +
                               kKey + R"(", "secret_key": ")" + kSecret + R"(", "account": "111122223333"}],
                               "buckets": [{"name": "bench", "fast": true}]})";
    fake.emplace(std::vector<std::string>{qv::aws::test::python_path(), qv::aws::test::fakes_dir() + "/s3_fake.py",
                                          "--port", "0", "--config", config});
    if (!fake->ok()) {
      std::fprintf(stderr, "the S3 fake did not start\n");
      return 2;
    }
    url = fake->first_line();
    qv::aws::test::control_call("POST", url + "/__fake/s3/generate",
                                R"({"bucket": "bench", "prefix": "big/", "count": )" + std::to_string(objects) +
                                    R"(, "size": 0, "digits": 7})");
  }
  std::vector<Row> rows;
  Row server{"server (curl)", {}};
  {
    // Declared first in this block so it is destroyed last, after the clients and services that
    // use its executor. The block ends before the peers start, so our runtime does not compete
    // with them.
    qv::async::Runtime runtime(2);
    auto clients = std::make_shared<qv::s3::S3Clients>(std::make_shared<BenchDirectory>(url));
    clients->attach_runtime(runtime.executor());
    std::atomic<std::uint64_t> counter{0};
    qv::browse::ListingServices services{clients, std::make_shared<qv::browse::ListingRegistry>(), &counter};
    Row ours{"objects_list", {}};
    run_ours(runtime, services, objects);  // warm-up: connection and first client
    for (int i = 0; i < runs; ++i) {
      ours.samples.push_back(run_ours(runtime, services, objects));
      // Right after ours, so both see the machine alike.
      if (argc > 3) server.samples.push_back(run_peer(server_pages(url, objects), {}));
    }
    rows.push_back(std::move(ours));
    clients.reset();
  }
  const std::vector<std::string> creds_env = {std::string("AWS_ACCESS_KEY_ID=") + kKey,
                                              std::string("AWS_SECRET_ACCESS_KEY=") + kSecret,
                                              "AWS_DEFAULT_REGION=us-east-1", "AWS_PAGER=", "RCLONE_CONFIG=/dev/null"};
  const char* peers = std::getenv("QV_BENCH_PEERS");
  const bool with_peers = !peers || std::string_view(peers) != "0";
  Row cli{"aws s3api list-objects-v2", {}};
  for (int i = 0; with_peers && i < runs; ++i) {
    cli.samples.push_back(run_peer({aws_cli(), "s3api", "list-objects-v2", "--bucket", "bench", "--prefix", "big/",
                                    "--endpoint-url", url, "--output", "json"},
                                   creds_env));
  }
  if (with_peers) rows.push_back(std::move(cli));
  if (with_peers && on_path("rclone")) {
    Row rclone{"rclone lsf", {}};
    for (int i = 0; i < runs; ++i) {
      rclone.samples.push_back(run_peer({"rclone", "lsf", ":s3:bench/big/", "--s3-provider", "Other", "--s3-endpoint",
                                         url, "--s3-access-key-id", kKey, "--s3-secret-access-key", kSecret,
                                         "--s3-region", "us-east-1", "--s3-force-path-style", "--s3-list-chunk",
                                         "1000"},
                                        // rclone's S3 backend cannot take a custom CA bundle with its own transport.
                                        creds_env, {"AWS_CA_BUNDLE"}));
    }
    rows.push_back(std::move(rclone));
  } else if (with_peers) {
    std::printf("rclone is not installed; comparing with the AWS CLI alone\n");
  }

  std::printf("%llu objects of one prefix, median of %d runs\n", static_cast<unsigned long long>(objects), runs);
  std::printf("%-28s %10s %14s %10s %s\n", "lister", "seconds", "peak RSS MiB", "CPU s", "");
  // Added last so that ours stays at rows[0], which the comparisons below depend on, and copied
  // because server is read again afterwards.
  if (!server.samples.empty()) rows.push_back(server);
  for (const auto& r : rows) {
    const auto m = r.median();
    std::printf("%-28s %10.3f %14.1f %10.3f %s\n", r.name.c_str(), m.seconds, m.peak_kib / 1024.0, m.cpu_seconds,
                r.all_ok() ? "" : "(failed)");
  }
  const double ours = rows[0].median().seconds;
  bool server_met = true;
  if (!server.samples.empty()) {
    if (!rows[0].all_ok() || !server.all_ok()) {
      std::printf("no comparison with the server: a run failed\n");
      return 1;
    }
    // With the server at 0.20 s the limit is 0.26 s, so 0.25 s prints 1.25 and meets it.
    server_met = ours <= server.median().seconds * 1.3;
    std::printf("objects_list / server: %.2f (target at most 1.30): %s\n", ours / server.median().seconds,
                server_met ? "met" : "missed");
  }
  if (!with_peers) return server_met ? 0 : 1;
  double fastest_peer = 0;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // A failed peer is left out and another can still be the yardstick; the server row has its own
    // target above. A fastest_peer of 0 means none was found yet.
    if (!rows[i].all_ok() || rows[i].name == server.name) continue;
    const double t = rows[i].median().seconds;
    if (fastest_peer == 0 || t < fastest_peer) fastest_peer = t;
  }
  if (!rows[0].all_ok() || fastest_peer == 0) {
    std::printf("no comparison: a lister failed\n");
    return 1;
  }
  const bool met = ours <= fastest_peer * 0.2;
  std::printf("objects_list / fastest peer: %.2f (target at most 0.20): %s\n", ours / fastest_peer,
              met ? "met" : "missed");
  return met && server_met ? 0 : 1;
}
