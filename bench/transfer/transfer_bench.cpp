// One PUT and one GET of a large object through our S3 client, a streamed body made on the fly
// and a sink that discards: wall time, MB/s and CPU seconds per GiB of this process.
//
//   qv_bench_transfer --endpoint URL --bucket B --put-key K --get-key K --size BYTES
//                     --access-key A --secret-key S [--region R] [--checksum crc32]
// With --checksum crc32 the PUT body's CRC32 is computed in a pass before it is sent (timed
// with it) and checked by the server; the GET asks for the object's CRC32 and checks the bytes.
// bench/transfer/run.sh starts the benchmark server and runs curl next to it.
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/aws/s3/aws_request.h"
#include "platform/aws/http/http_client.h"
#include "platform/aws/s3/s3_config.h"
#include "platform/aws/s3/s3_object.h"
#include "platform/checksum/checksum.h"

namespace {

namespace asio = boost::asio;
using namespace qv::aws;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct Measure {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  double cpu_start = cpu_seconds();
  void report(const char* what, std::uint64_t bytes) const {
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double cpu = cpu_seconds() - cpu_start;
    double gib = static_cast<double>(bytes) / static_cast<double>(1ULL << 30);
    std::printf("qv   %-9s %llu bytes  %7.3f s  %8.1f MB/s  %6.3f CPU s/GiB\n", what,
                static_cast<unsigned long long>(bytes), wall, static_cast<double>(bytes) / wall / 1e6, cpu / gib);
  }
};

// Zeros, made as they are pulled; like a file source, it can start over.
http::StreamBody zero_body(std::uint64_t size) {
  auto sent = std::make_shared<std::uint64_t>(0);
  http::StreamBody b;
  b.length = size;
  b.read = [size, sent](std::span<std::byte> dest) -> std::expected<std::size_t, std::error_code> {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(dest.size(), size - *sent));
    std::memset(dest.data(), 0, n);
    *sent += n;
    return n;
  };
  b.rewind = [sent] {
    *sent = 0;
    return true;
  };
  return b;
}

asio::awaitable<int> run(AwsClient client, std::map<std::string, std::string> args, std::uint64_t size,
                         bool crc32) {
  {
    s3::PutObjectRequest put;
    put.bucket = args["--bucket"];
    put.key = args["--put-key"];
    put.body = zero_body(size);
    Measure m;
    if (crc32) {
      // The pass a file source makes before its request: same reads, same bytes.
      auto pass = zero_body(size);
      qv::checksum::Digest digest(qv::checksum::Algorithm::Crc32);
      std::vector<std::byte> buf(256 * 1024);
      for (std::uint64_t left = size; left;) {
        auto n = pass.read(buf);
        if (!n || *n == 0) co_return 1;
        digest.update({reinterpret_cast<const std::uint8_t*>(buf.data()), *n});
        left -= *n;
      }
      put.checksums.crc32 = std::move(digest).finish_base64();
    }
    auto op = s3::put_object(client, std::move(put));
    auto res = co_await std::move(op);
    if (!res) {
      std::fprintf(stderr, "PUT failed: %s\n", res.error().message.c_str());
      co_return 1;
    }
    m.report(crc32 ? "PUT+crc32" : "PUT", size);
  }
  {
    auto received = std::make_shared<std::uint64_t>(0);
    s3::GetObjectRequest get;
    get.bucket = args["--bucket"];
    get.key = args["--get-key"];
    auto digest = std::make_shared<qv::checksum::Digest>(qv::checksum::Algorithm::Crc32);
    get.checksum_mode = crc32;
    get.sink = [received, digest, crc32](std::span<const std::byte> chunk) {
      *received += chunk.size();
      if (crc32) digest->update({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
      return true;
    };
    Measure m;
    auto op = s3::get_object(client, std::move(get));
    auto res = co_await std::move(op);
    if (!res) {
      std::fprintf(stderr, "GET failed: %s\n", res.error().message.c_str());
      co_return 1;
    }
    if (crc32) {
      auto got = std::move(*digest).finish_base64();
      if (res->info.checksums.crc32 != got) {
        std::fprintf(stderr, "GET CRC32 %s, the server said %s\n", got.c_str(),
                     res->info.checksums.crc32.value_or("nothing").c_str());
        co_return 1;
      }
    }
    m.report(crc32 ? "GET+crc32" : "GET", *received);
    if (*received != size) {
      std::fprintf(stderr, "GET received %llu bytes, expected %llu\n", static_cast<unsigned long long>(*received),
                   static_cast<unsigned long long>(size));
      co_return 1;
    }
  }
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args{{"--region", "us-east-1"}};
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* required : {"--endpoint", "--bucket", "--put-key", "--get-key", "--size", "--access-key",
                               "--secret-key"}) {
    if (!args.contains(required)) {
      std::fprintf(stderr, "missing %s\n", required);
      return 2;
    }
  }
  const std::uint64_t size = std::stoull(args["--size"]);
  const bool crc32 = args.contains("--checksum");
  if (crc32 && args["--checksum"] != "crc32") {
    std::fprintf(stderr, "--checksum takes crc32\n");
    return 2;
  }

  asio::io_context io;
  http::HttpClientOptions options;
  options.allow_plain_http = true;
  auto http = http::HttpClient::create(io.get_executor(), options);
  if (!http) {
    std::fprintf(stderr, "no HTTP client: %s\n", http.error().message.c_str());
    return 1;
  }
  auto shared = std::make_shared<http::HttpClient>(std::move(*http));
  Endpoint endpoint{args["--region"], args["--endpoint"], true, true};
  AwsClient client(shared, s3::transfer_config(endpoint),
                   static_credentials({args["--access-key"], args["--secret-key"]}));
  auto done = asio::co_spawn(io, run(std::move(client), args, size, crc32), asio::use_future);
  io.run();
  int rc = done.get();
  shared.reset();
  io.restart();
  io.run();
  return rc;
}
