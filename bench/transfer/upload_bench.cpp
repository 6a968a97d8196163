// One file uploaded through run_upload, the engine the queue calls: a multipart upload in
// 16 MiB parts four at a time, each part's CRC32 worked out and checked by the server, the
// journal written per part, the conditional completion. Wall time, MB/s, CPU seconds per GiB
// and peak RSS of this process. The source is a sparse file of the given size (zeros from the
// page cache, no disk traffic).
//
//   qv_bench_upload --endpoint URL --bucket B --key K --size BYTES --dir FOLDER
//                   --access-key A --secret-key S [--region R] [--threads N]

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
  const fs::path folder = args["--dir"];
  const bool sparse = !args.contains("--source");
  const fs::path source = sparse ? folder / "upload-source.bin" : fs::path(args["--source"]);
  std::error_code ec;
  if (sparse) {
    fs::remove(source, ec);
    if (std::FILE* f = std::fopen(source.c_str(), "wb")) std::fclose(f);
    fs::resize_file(source, size, ec);
  }
  if (ec) {
    std::fprintf(stderr, "source: %s\n", ec.message().c_str());
    co_return 1;
  }
  bench::EngineJob job{client, args["--region"], args["--bucket"], args["--key"], size, folder, source};
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  auto op = bench::upload_one(job);  // named: g++ 12 mishandles temporaries in a co_await
  auto done = co_await std::move(op);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  if (sparse) fs::remove(source, ec);
  if (!done) co_return 1;
  const double gib = static_cast<double>(size) / static_cast<double>(1ULL << 30);
  std::printf("qv   run_upload %llu bytes  %7.3f s  %8.1f MB/s  %6.3f CPU s/GiB  peak RSS %ld MiB  parts %u  sent %u\n",
              static_cast<unsigned long long>(size), wall, static_cast<double>(size) / wall / 1e6, cpu / gib,
              peak_rss_kib() / 1024, done->parts, done->sent);
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) { return qv::bench::engine_bench_main(argc, argv, run); }
