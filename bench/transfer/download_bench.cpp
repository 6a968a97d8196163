// One object downloaded through run_download, the engine the queue calls: ranges four at a
// time into a partial file, the whole-object CRC32 re-read, placement. Wall time, MB/s, CPU
// seconds per GiB and peak RSS of this process.
//
//   qv_bench_download --endpoint URL --bucket B --key K --size BYTES --dir FOLDER
//                     --access-key A --secret-key S [--region R] [--threads N]

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/transfer/engine_bench_main.h"
#include "bench/transfer/engine_jobs.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace qv;

using bench::cpu_seconds;
using bench::peak_rss_kib;

asio::awaitable<int> run(std::shared_ptr<const aws::AwsClient> client, std::map<std::string, std::string> args,
                         std::uint64_t size) {
  bench::EngineJob job{client, args["--region"], args["--bucket"], args["--key"], size, args["--dir"], {}};
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  const std::string name = "downloaded.bin";
  auto op = bench::download_one(job, name);  // named: g++ 12 mishandles temporaries in a co_await
  auto done = co_await std::move(op);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  std::error_code ec;
  fs::remove(job.folder / "downloaded.bin", ec);
  if (!done) co_return 1;
  const double gib = static_cast<double>(size) / static_cast<double>(1ULL << 30);
  std::printf("qv   run_download %llu bytes  %7.3f s  %8.1f MB/s  %6.3f CPU s/GiB  peak RSS %ld MiB  ranges %u  verified %s\n",
              static_cast<unsigned long long>(size), wall, static_cast<double>(size) / wall / 1e6, cpu / gib,
              peak_rss_kib() / 1024, done->parts, done->verified ? "CRC32" : "size only");
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) { return qv::bench::engine_bench_main(argc, argv, run); }
