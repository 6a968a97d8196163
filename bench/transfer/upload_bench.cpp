// One file uploaded through run_upload, the engine the queue calls: a multipart upload in
// 16 MiB parts four at a time, each part's CRC32 worked out and checked by the server, the
// journal written per part, the conditional completion. Wall time, MB/s, CPU seconds per GiB
// and peak RSS of this process. The source is a sparse file of the given size (zeros from the
// page cache, no disk traffic).
//
//   qv_bench_upload --endpoint URL --bucket B --key K --size BYTES --dir FOLDER
//                   --access-key A --secret-key S [--region R] [--threads N]
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/async/blocking_pool.h"
#include "base/async/blocking_pool_service.h"
#include "base/async/clock.h"
#include "core/transfer/journal_store.h"
#include "core/transfer/progress_state.h"
#include "core/transfer/source_snapshot.h"
#include "core/transfer/transfer_control.h"
#include "core/transfer/upload.h"
#include "platform/aws/aws_request.h"
#include "platform/aws/http_client.h"
#include "platform/aws/s3_config.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace qv;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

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
  auto snapshot = co_await transfer::snapshot_source_file(source);
  if (!snapshot) {
    std::fprintf(stderr, "snapshot: %s\n", core_error_display(snapshot.error()).c_str());
    co_return 1;
  }

  transfer::UploadJob job;
  job.snapshot = *snapshot;
  job.client = browse::S3ClientHandle{"bench", args["--region"], client};
  job.bucket = args["--bucket"];
  job.key = args["--key"];
  job.local_path = source;
  job.size = size;
  job.allow_overwrite = true;  // the key is written again on every run

  transfer::JournalStore store(folder / "journals");
  transfer::JournalHeader header;
  header.direction = transfer::TransferDirection::Upload;
  header.account_context_id = "bench";
  header.bucket = job.bucket;
  header.key = job.key;
  header.local_path = source.native();
  header.total_bytes = size;
  auto plan = transfer::plan_upload_parts(size, transfer::kUploadPartSize);
  header.part_size = plan ? plan->part_size : transfer::kUploadPartSize;
  header.source_modified_nanos = snapshot->modified_nanos;
  header.source_file_id = snapshot->file_id;
  auto journal = co_await transfer::open_transfer_journal(header, store);
  if (!journal) {
    std::fprintf(stderr, "journal: %s\n", core_error_display(journal.error()).c_str());
    co_return 1;
  }
  transfer::TransferControl control;
  transfer::ProgressState progress;
  async::SystemClock clock;

  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  auto done = co_await transfer::run_upload(job, *journal, control, progress, clock);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  if (sparse) fs::remove(source, ec);
  if (!done) {
    std::fprintf(stderr, "upload failed: %s\n", core_error_display(done.error()).c_str());
    co_return 1;
  }
  co_await transfer::remove_transfer_journal(std::move(*journal));
  const double gib = static_cast<double>(size) / static_cast<double>(1ULL << 30);
  std::printf("qv   run_upload %llu bytes  %7.3f s  %8.1f MB/s  %6.3f CPU s/GiB  peak RSS %ld MiB  parts %u\n",
              static_cast<unsigned long long>(size), wall, static_cast<double>(size) / wall / 1e6, cpu / gib,
              peak_rss_kib() / 1024, done->part_count);
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args{{"--region", "us-east-1"}, {"--threads", "4"}};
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
