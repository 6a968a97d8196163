// What the engine benchmarks share: CPU time and peak RSS of this process, the command line, and a
// runtime with a blocking pool and one S3 client over loopback HTTP, as the program has.
#pragma once

#include <sys/resource.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/async/blocking_pool.h"
#include "base/async/blocking_pool_service.h"
#include "platform/aws/s3/aws_request.h"
#include "platform/aws/http/http_client.h"
#include "platform/aws/s3/s3_config.h"

namespace qv::bench {

inline double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

inline long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

using Args = std::map<std::string, std::string>;
using EngineRun = boost::asio::awaitable<int> (*)(std::shared_ptr<const aws::AwsClient>, Args, std::uint64_t);

//   --endpoint URL --bucket B --key K --size BYTES --dir FOLDER --access-key A --secret-key S
//   [--region R] [--threads N]
inline int engine_bench_main(int argc, char** argv, EngineRun run) {
  namespace asio = boost::asio;
  Args args{{"--region", "us-east-1"}, {"--threads", "4"}};
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* required : {"--endpoint", "--bucket", "--key", "--size", "--dir", "--access-key", "--secret-key"}) {
    if (!args.contains(required)) {
      std::fprintf(stderr, "missing %s\n", required);
      return 2;
    }
  }
  const std::uint64_t size = std::stoull(args["--size"]);

  asio::io_context io;
  async::BlockingPool pool;
  async::attach_blocking_pool(io.get_executor(), pool);
  aws::http::HttpClientOptions options;
  options.allow_plain_http = true;
  options.max_connections = 64;
  auto http = aws::http::HttpClient::create(io.get_executor(), options);
  if (!http) {
    std::fprintf(stderr, "no HTTP client: %s\n", http.error().message.c_str());
    return 1;
  }
  auto shared = std::make_shared<aws::http::HttpClient>(std::move(*http));
  aws::Endpoint endpoint{args["--region"], args["--endpoint"], true, true};
  auto client = std::make_shared<const aws::AwsClient>(
      shared, aws::s3::transfer_config(endpoint), aws::static_credentials({args["--access-key"], args["--secret-key"]}));
  auto done = asio::co_spawn(io, run(client, args, size), asio::use_future);
  // The runtime's workers, as in the program.
  std::vector<std::thread> workers;
  for (int i = 1; i < std::stoi(args["--threads"]); ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : workers) t.join();
  int rc = done.get();
  client.reset();
  shared.reset();
  io.restart();
  io.run();
  return rc;
}

}  // namespace qv::bench
