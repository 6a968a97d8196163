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

#include "base/async/clock.h"
#include "bench/transfer/engine_bench_main.h"
#include "core/transfer/journal_store.h"
#include "core/transfer/progress_state.h"
#include "core/transfer/source_snapshot.h"
#include "core/transfer/transfer_control.h"
#include "core/transfer/upload.h"
#include "platform/aws/aws_request.h"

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
  std::printf("qv   run_upload %llu bytes  %7.3f s  %8.1f MB/s  %6.3f CPU s/GiB  peak RSS %ld MiB  parts %u  sent %u\n",
              static_cast<unsigned long long>(size), wall, static_cast<double>(size) / wall / 1e6, cpu / gib,
              peak_rss_kib() / 1024, done->part_count, done->parts_sent);
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) { return qv::bench::engine_bench_main(argc, argv, run); }
