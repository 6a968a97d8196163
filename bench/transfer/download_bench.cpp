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

#include "base/async/clock.h"
#include "bench/transfer/engine_bench_main.h"
#include "core/transfer/download.h"
#include "core/transfer/full_object_checksum.h"
#include "core/transfer/journal_store.h"
#include "core/transfer/progress_state.h"
#include "core/transfer/transfer_control.h"
#include "platform/aws/aws_request.h"
#include "platform/aws/s3_object.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace qv;

using bench::cpu_seconds;
using bench::peak_rss_kib;

asio::awaitable<int> run(std::shared_ptr<const aws::AwsClient> client, std::map<std::string, std::string> args,
                         std::uint64_t size) {
  const fs::path folder = args["--dir"];
  const fs::path destination = folder / "downloaded.bin";
  std::error_code ec;
  fs::remove(destination, ec);

  aws::s3::HeadObjectRequest head{args["--bucket"], args["--key"]};
  head.checksum_mode = true;
  auto info = co_await aws::s3::head_object(*client, head);
  if (!info) {
    std::fprintf(stderr, "HEAD failed: %s\n", info.error().message.c_str());
    co_return 1;
  }

  transfer::DownloadJob job;
  job.client = browse::S3ClientHandle{"bench", args["--region"], client};
  job.bucket = args["--bucket"];
  job.key = args["--key"];
  job.folder = folder;
  job.destination = destination;
  job.expected_etag = info->etag;
  job.expected_checksum = transfer::preferred_full_object_checksum(info->checksums);
  job.size = size;

  transfer::JournalStore store(folder / "journals");
  transfer::JournalHeader header;
  header.direction = transfer::TransferDirection::Download;
  header.account_context_id = "bench";
  header.bucket = job.bucket;
  header.key = job.key;
  header.local_path = destination.native();
  header.total_bytes = size;
  header.part_size = transfer::plan_download_ranges(size).range_size;
  header.etag = job.expected_etag;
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
  auto done = co_await transfer::run_download(job, *journal, control, progress, clock);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  if (!done) {
    std::fprintf(stderr, "download failed: %s\n", core_error_display(done.error()).c_str());
    co_return 1;
  }
  co_await transfer::remove_transfer_journal(std::move(*journal));
  const double gib = static_cast<double>(size) / static_cast<double>(1ULL << 30);
  std::printf("qv   run_download %llu bytes  %7.3f s  %8.1f MB/s  %6.3f CPU s/GiB  peak RSS %ld MiB  ranges %u  verified %s\n",
              static_cast<unsigned long long>(size), wall, static_cast<double>(size) / wall / 1e6, cpu / gib,
              peak_rss_kib() / 1024, done->ranges_fetched, done->verified_kind ? "CRC32" : "size only");
  fs::remove(destination, ec);
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) { return qv::bench::engine_bench_main(argc, argv, run); }
