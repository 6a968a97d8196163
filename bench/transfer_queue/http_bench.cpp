// What one small request costs the HTTP client itself: one io_context thread, one client, N
// streams each sending its requests one after another. Prints requests per second, wall and
// process CPU microseconds per request, and context switches per request.
//
//   qv_bench_http --url URL [--streams N] [--count N] [--method GET|HEAD] [--host NAME]
//
// Against `qv_bench_s3_server --port 0 --keys "bench/k/=100:4096"`, URL is e.g.
// http://127.0.0.1:PORT/bench/k/000001.
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/aws/http/http_client.h"

namespace {

namespace asio = boost::asio;
using namespace qv::aws::http;

struct Usage {
  double cpu_us = 0;
  long switches = 0;
};

Usage usage_now() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto us = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec); };
  return {us(u.ru_utime) + us(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

struct Tally {
  long ok = 0;
  long failed = 0;
  std::string first_failure;
};

asio::awaitable<void> stream(HttpClient& client, const std::string& url, const std::string& method, const std::string& host,
                             long count, Tally& tally) {
  for (long i = 0; i < count; ++i) {
    HttpRequest r;
    r.method = method;
    r.url = url;
    r.headers.set("Host", host);
    HttpResult res = co_await client.send(std::move(r));
    if (res && res->status == 200) {
      ++tally.ok;
    } else {
      ++tally.failed;
      if (tally.first_failure.empty())
        tally.first_failure = res ? "status " + std::to_string(res->status) : res.error().message;
    }
  }
}

// Runs `streams` x `count` requests; returns false if any failed.
bool run_round(const std::string& url, const std::string& method, const std::string& host, int streams, long count,
               bool report) {
  asio::io_context io(1);
  HttpClientOptions options;
  options.allow_plain_http = true;
  auto client = HttpClient::create(io.get_executor(), options);
  if (!client) {
    std::fprintf(stderr, "client: %s\n", client.error().message.c_str());
    return false;
  }
  Tally tally;
  const Usage before = usage_now();
  const auto start = std::chrono::steady_clock::now();
  for (int s = 0; s < streams; ++s) asio::co_spawn(io, stream(*client, url, method, host, count, tally), asio::detached);
  io.run();
  const auto wall_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  const Usage after = usage_now();
  { auto gone = std::move(*client); }
  io.restart();
  io.run();
  if (tally.failed > 0) {
    std::fprintf(stderr, "%ld requests failed, first: %s\n", tally.failed, tally.first_failure.c_str());
    return false;
  }
  if (report) {
    const double n = static_cast<double>(tally.ok);
    std::printf("%s streams=%d requests=%ld  %.0f req/s  wall %.1f us/req  cpu %.1f us/req  switches %.2f /req\n",
                method.c_str(), streams, tally.ok, n / (wall_us / 1e6), wall_us / n, (after.cpu_us - before.cpu_us) / n,
                static_cast<double>(after.switches - before.switches) / n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if ((argc - 1) % 2 != 0 || !args.contains("--url")) {
    std::fprintf(stderr, "usage: %s --url URL [--streams N] [--count N] [--method GET|HEAD] [--host NAME]\n", argv[0]);
    return 2;
  }
  const std::string url = args["--url"];
  const std::string method = args.contains("--method") ? args["--method"] : "GET";
  const std::string host = args.contains("--host") ? args["--host"] : "127.0.0.1";
  const int streams = args.contains("--streams") ? std::atoi(args["--streams"].c_str()) : 1;
  const long count = args.contains("--count") ? std::atol(args["--count"].c_str()) : 20000;
  if (streams <= 0 || count <= 0 || (method != "GET" && method != "HEAD")) {
    std::fprintf(stderr, "--streams and --count must be positive, --method GET or HEAD\n");
    return 2;
  }
  // A short warm-up opens the connections and faults in the allocator's pages.
  if (!run_round(url, method, host, streams, std::min<long>(count, 200), false)) return 1;
  return run_round(url, method, host, streams, count, true) ? 0 : 1;
}
