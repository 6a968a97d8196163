// One object copied through run_copy_or_move, the engine the queue calls. Server-side: one
// CopyObject up to 5 GiB, else UploadPartCopy parts of 64 MiB, nothing passing through this
// process. Relayed (--dest-endpoint given): the bytes are read from one server and written to
// another in 8 MiB parts, two at a time. Wall time, MB/s, CPU seconds and peak RSS of this
// process; the verification the engine reports.
//
//   qv_bench_copy --endpoint URL --bucket B --key K --size BYTES --dir FOLDER
//                 --access-key A --secret-key S --dest-bucket D [--dest-endpoint URL2]
//                 [--route relay] [--region R] [--threads N]

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "base/async/clock.h"
#include "bench/transfer/engine_bench_main.h"
#include "core/copy/copy_or_move.h"
#include "core/copy/copy_source.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/queue/transfer_plan.h"
#include "platform/aws/s3/s3_object.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace qv;

// Builds the client for the second server, or returns null when the HTTP client cannot be created.
// The map is not const because operator[] inserts a missing flag, which then reads as an empty
// string.
std::shared_ptr<const aws::AwsClient> copy_bench_client(const asio::any_io_executor& ex, const std::string& url,
                                                        std::map<std::string, std::string>& args) {
  aws::http::HttpClientOptions options;
  options.allow_plain_http = true;
  options.max_connections = 64;
  auto http = aws::http::HttpClient::create(ex, options);
  if (!http) return nullptr;
  aws::Endpoint endpoint{args["--region"], url, true, true};
  // The second server gets the same region and key pair as the command line gives for the first;
  // only the URL differs.
  return std::make_shared<const aws::AwsClient>(std::make_shared<aws::http::HttpClient>(std::move(*http)),
                                                aws::s3::transfer_config(endpoint),
                                                aws::static_credentials({args["--access-key"], args["--secret-key"]}));
}

// Looks the flag up with find, so a missing one is not inserted. A value other than "relay" counts
// as not asked.
bool copy_bench_relay_asked(const std::map<std::string, std::string>& args) {
  auto it = args.find("--route");
  return it != args.end() && it->second == "relay";
}

// The client and arguments are taken by value so that the coroutine's frame owns them across each
// co_await. Setup problems and a failed copy print to stderr and return 1; a finished copy prints
// one result line and returns 0.
asio::awaitable<int> run(std::shared_ptr<const aws::AwsClient> client, std::map<std::string, std::string> args,
                         std::uint64_t size) {
  // A second endpoint forces the relay, since a server-side copy cannot read from another server.
  // With one server, --route relay sends the bytes through this process as well.
  const bool two_servers = args.contains("--dest-endpoint");
  const bool relay = two_servers || copy_bench_relay_asked(args);
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  // Without a second endpoint both sides share one client, and with it one connection pool.
  std::shared_ptr<const aws::AwsClient> destination = client;
  if (two_servers) destination = copy_bench_client(ex, args["--dest-endpoint"], args);
  if (!destination) {
    std::fprintf(stderr, "no destination client\n");
    co_return 1;
  }
  aws::s3::HeadObjectRequest head_request;
  head_request.bucket = args["--bucket"];
  head_request.key = args["--key"];
  // S3 returns an object's stored checksum in a HEAD response only when checksum mode is
  // requested.
  head_request.checksum_mode = true;
  auto head_op = aws::s3::head_object(*client, std::move(head_request));
  auto info = co_await std::move(head_op);
  if (!info) {
    std::fprintf(stderr, "head failed: %s\n", info.error().message.c_str());
    co_return 1;
  }
  auto head = transfer::copy_source_head_from(*info, args["--bucket"], args["--key"]);
  // The size given on the command line goes into the journal header, the part plan and the MB/s
  // figure, so an object of another size ends the run here.
  if (!head || head->size != size) {
    std::fprintf(stderr, "unexpected source\n");
    co_return 1;
  }

  transfer::CopyJob job;
  job.source_client = s3::S3ClientHandle{"bench", args["--region"], client};
  // A relayed copy gets its own account context id for the destination, even when both sides use
  // the same client; the journal header below records both ids.
  job.destination_client = s3::S3ClientHandle{relay ? "bench-dest" : "bench", args["--region"], destination};
  job.source_bucket = args["--bucket"];
  job.source_key = args["--key"];
  job.destination_bucket = args["--dest-bucket"];
  // The suffix keeps the source intact even when both buckets are the same: "a.bin" is copied to
  // "a.bin.copy".
  job.destination_key = args["--key"] + ".copy";
  job.route = relay ? transfer::TransferRoute::ViaThisComputer : transfer::TransferRoute::ServerSide;
  job.head = *head;
  job.overwrite = true;  // the key is written again on every run

  const fs::path folder = args["--dir"];
  transfer::JournalStore store(folder / "journals");
  transfer::JournalHeader header;
  header.direction = transfer::TransferDirection::Copy;
  header.account_context_id = job.source_client.account_context_id;
  header.bucket = job.source_bucket;
  header.key = job.source_key;
  header.total_bytes = size;
  header.etag = job.head.etag;
  // The part size asked for follows the route, so the same object can have different plans when
  // relayed and server-side.
  auto parts = transfer::plan_upload_parts(size, relay ? transfer::kCopyPartSizeViaThisComputer
                                                       : transfer::kCopyPartSizeServerSide);
  // When no plan can be made, 0 is recorded and the run goes on.
  header.part_size = parts ? parts->part_size : 0;
  header.destination_account_context_id = job.destination_client.account_context_id;
  header.destination_bucket = job.destination_bucket;
  header.destination_key = job.destination_key;
  // The journal has to be open before the copy, which works on it. Opening it here also keeps that
  // cost out of the timing.
  auto journal_op = transfer::open_transfer_journal(header, store);
  auto journal = co_await std::move(journal_op);
  if (!journal) {
    std::fprintf(stderr, "journal: %s\n", core_error_display(journal.error()).c_str());
    co_return 1;
  }
  transfer::TransferControl control;
  transfer::ProgressState progress;
  async::SystemClock clock;

  // Timing starts once the HEAD request and the journal are done, so wall and CPU time cover the
  // copy alone.
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = bench::cpu_seconds();
  auto copy_op = transfer::run_copy_or_move(job, *journal, control, progress, clock);
  auto done = co_await std::move(copy_op);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The difference leaves out what the process spent on setup. CPU time adds up over threads, so
  // with several it can exceed the wall time.
  const double cpu = bench::cpu_seconds() - cpu_start;
  // A failed copy returns before the journal removal below and prints no figures.
  if (!done) {
    std::fprintf(stderr, "copy failed: %s\n", core_error_display(done.error().error).c_str());
    co_return 1;
  }
  // Runs after both clocks have been read, so the cleanup is not counted. The journal is moved
  // from and must not be used afterwards.
  auto remove_op = transfer::remove_transfer_journal(std::move(*journal));
  co_await std::move(remove_op);
  // MB/s is decimal: 1 GiB in 2 s prints 536.9. Peak RSS covers the whole life of the process,
  // including setup, and is divided from KiB to MiB. A verification method other than Checksum is
  // printed as "size".
  std::printf("qv   %s copy %llu bytes  %8.3f s  %8.1f MB/s  %6.2f CPU s  peak RSS %ld MiB  verified by %s\n",
              relay ? "relayed" : "server-side", static_cast<unsigned long long>(size), wall,
              static_cast<double>(size) / wall / 1e6, cpu, bench::peak_rss_kib() / 1024,
              std::holds_alternative<transfer::TransferVerification::Checksum>(done->method) ? "checksum" : "size");
  co_return 0;
}

}  // namespace

// The shared bench main takes run as a callback, so the parameters of run must stay as that main
// passes them: the source client, the flags and the size.
int main(int argc, char** argv) { return qv::bench::engine_bench_main(argc, argv, run); }
