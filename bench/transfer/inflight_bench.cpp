// Peak memory with several transfers in flight at once, as the queue runs them (8 by default:
// 4 uploads through run_upload and 4 downloads through run_download, each of one object of
// --size bytes): RSS when idle (runtime and client made, nothing started), peak RSS, and the
// peak above idle; with the wall time and the bytes moved per second by all of them.
//
//   qv_bench_inflight --endpoint URL --bucket B --key K --size BYTES --dir FOLDER
//                     --access-key A --secret-key S [--uploads N] [--downloads N] [--region R] [--threads N]
// --key is the object the downloads fetch; the uploads go to K-up-0, K-up-1, ...

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/async/task_set.h"
#include "bench/transfer/engine_bench_main.h"
#include "bench/transfer/engine_jobs.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace qv;

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Free functions rather than coroutine lambdas, whose frames g++ 12 gets wrong.
asio::awaitable<void> upload_task(bench::EngineJob job, std::shared_ptr<int> failed) {
  auto op = bench::upload_one(std::move(job));
  if (!co_await std::move(op)) ++*failed;
}

asio::awaitable<void> download_task(bench::EngineJob job, std::shared_ptr<int> failed) {
  const std::string name = "downloaded.bin";
  auto op = bench::download_one(std::move(job), name);
  if (!co_await std::move(op)) ++*failed;
}

asio::awaitable<int> run(std::shared_ptr<const aws::AwsClient> client, std::map<std::string, std::string> args,
                         std::uint64_t size) {
  const int uploads = args.contains("--uploads") ? std::stoi(args["--uploads"]) : 4;
  const int downloads = args.contains("--downloads") ? std::stoi(args["--downloads"]) : 4;
  const fs::path folder = args["--dir"];
  std::error_code ec;
  std::vector<fs::path> sources;
  for (int i = 0; i < uploads; ++i) {
    sources.push_back(folder / ("inflight-source-" + std::to_string(i) + ".bin"));
    fs::remove(sources.back(), ec);
    if (std::FILE* f = std::fopen(sources.back().c_str(), "wb")) std::fclose(f);
    fs::resize_file(sources.back(), size, ec);
    if (ec) {
      std::fprintf(stderr, "source: %s\n", ec.message().c_str());
      co_return 1;
    }
  }

  const long idle = resident_kib();
  auto failed = std::make_shared<int>(0);
  async::TaskSet tasks(co_await asio::this_coro::executor);
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < uploads; ++i) {
    bench::EngineJob job{client, args["--region"], args["--bucket"], args["--key"] + "-up-" + std::to_string(i), size,
                         folder / ("up-" + std::to_string(i)), sources[static_cast<std::size_t>(i)]};
    fs::create_directories(job.folder, ec);
    tasks.spawn(upload_task(std::move(job), failed));
  }
  for (int i = 0; i < downloads; ++i) {
    bench::EngineJob job{client, args["--region"], args["--bucket"], args["--key"], size,
                         folder / ("down-" + std::to_string(i)), {}};
    fs::create_directories(job.folder, ec);
    tasks.spawn(download_task(std::move(job), failed));
  }
  auto all = tasks.wait_all();
  (void)co_await std::move(all);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& s : sources) fs::remove(s, ec);
  for (int i = 0; i < downloads; ++i) fs::remove_all(folder / ("down-" + std::to_string(i)), ec);
  for (int i = 0; i < uploads; ++i) fs::remove_all(folder / ("up-" + std::to_string(i)), ec);
  if (*failed > 0) co_return 1;
  const long peak = bench::peak_rss_kib();
  const double bytes = static_cast<double>(size) * (uploads + downloads);
  std::printf("qv   %d uploads + %d downloads in flight, %llu bytes each  %7.3f s  %8.1f MB/s together  "
              "RSS idle %ld MiB  peak %ld MiB  above idle %ld MiB\n",
              uploads, downloads, static_cast<unsigned long long>(size), wall, bytes / wall / 1e6, idle / 1024,
              peak / 1024, (peak - idle) / 1024);
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) { return qv::bench::engine_bench_main(argc, argv, run); }
