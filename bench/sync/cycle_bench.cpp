// One sync cycle of one job over a real folder against a loopback S3 endpoint, as a job run
// hands it to run_sync_cycle: prints the cycle's wall time, its counts, how often and how large
// the baseline file was written, and the peak RSS of the process. With --cycles N it runs N
// cycles one after the other, each followed by the memory trim a job's run ends with, and
// prints the last one's line and the RSS the process holds after them.
//
//   qv_bench_sync_cycle --endpoint URL --bucket B --prefix P --folder DIR --job-dir DIR
//                       --access-key A --secret-key S [--direction Upload|Download|TwoWay]
//                       [--cycles N]
//
// QV_LOG set (as for the program) writes the cycle's log lines to standard error.
//
// run.sh sets up the server, the trees and the comparison clients.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "base/async/clock.h"
#include "base/async/runtime.h"
#include "base/async/semaphore.h"
#include "core/accounts/registry/account_directory.h"
#include "core/log/log.h"
#include "core/sync/scheduler/freed_memory.h"
#include "core/sync/cycle/sync_cycle.h"
#include "core/sync/engine/sync_engine.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_engines.h"
#include "platform/aws/credentials/credentials_provider.h"

namespace {

using namespace qv;

class OneAccount final : public accounts::AccountDirectory {
 public:
  explicit OneAccount(accounts::AccountConnection connection) : connection_(std::move(connection)) {}
  std::expected<accounts::AccountConnection, CoreError> resolve_account_context(std::string_view) const override {
    return connection_;
  }

 private:
  accounts::AccountConnection connection_;
};

// Counts the baseline file's replacements (each save renames a new file into place) and adds up
// the size each one had. The events are read as they come, since the kernel merges a rename
// with an unread one of the same name.
class BaselineWrites {
 public:
  explicit BaselineWrites(const std::filesystem::path& job_dir) : path_(job_dir / "baseline.json") {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0) ::inotify_add_watch(fd_, job_dir.c_str(), IN_MOVED_TO);
    watcher_ = std::thread([this] {
      while (!stop_) {
        pollfd ready{fd_, POLLIN, 0};
        if (::poll(&ready, 1, 20) > 0) drain();
      }
      drain();
    });
  }
  ~BaselineWrites() { stop(); }
  BaselineWrites(const BaselineWrites&) = delete;
  BaselineWrites& operator=(const BaselineWrites&) = delete;

  void stop() {
    if (watcher_.joinable()) {
      stop_ = true;
      watcher_.join();
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Read after stop(); the size is what the file held when its rename was read.
  std::uint64_t count = 0;
  std::uint64_t bytes = 0;

 private:
  void drain() {
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = fd_ < 0 ? -1 : ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && std::string(event->name) == "baseline.json") {
          ++count;
          struct stat st {};
          if (::stat(path_.c_str(), &st) == 0) bytes += static_cast<std::uint64_t>(st.st_size);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  std::filesystem::path path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread watcher_;
};

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// What the process holds now (VmRSS), in KiB; -1 when it cannot be read.
long current_rss_kib() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args{{"--region", "us-east-1"}, {"--direction", "TwoWay"}, {"--cycles", "1"}};
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (const char* required :
       {"--endpoint", "--bucket", "--prefix", "--folder", "--job-dir", "--access-key", "--secret-key"}) {
    if (!args.contains(required)) {
      std::fprintf(stderr, "missing %s\n", required);
      return 2;
    }
  }
  for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(v);
  ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
  // QV_LOG (e.g. "warn,quorvane_core=debug") shows the cycle's own log lines on standard error.
  if (std::getenv("QV_LOG") != nullptr) log::init_logging();
  const long rss_at_start = peak_rss_kib();

  accounts::AccountConnection connection;
  connection.account_context_id = "bench";
  connection.region = args["--region"];
  connection.endpoint_url = args["--endpoint"];
  connection.force_path_style = true;
  connection.provider = aws::SharedCredentialsProvider(aws::static_provider(
      aws::ProvidedCredentials{aws::Credentials(args["--access-key"], args["--secret-key"]), std::nullopt, "static"}));
  connection.generation = 1;
  auto directory = std::make_shared<OneAccount>(std::move(connection));

  int rc = 0;
  {
    async::Runtime runtime;
    auto clients = std::make_shared<s3::S3Clients>(directory);
    clients->attach_runtime(runtime.executor());
    auto clock = std::make_shared<async::SystemClock>();
    const std::filesystem::path job_dir = args["--job-dir"];
    std::filesystem::create_directories(job_dir);
    // The transfer side as the program builds it.
    auto transfers = std::make_shared<transfer::TransferContext>();
    transfers->clients = clients;
    transfers->grants = std::make_shared<transfer::GrantTable>();
    transfers->journals = std::make_shared<transfer::JournalStore>(job_dir.parent_path() / "transfers");
    transfers->limit = std::make_shared<transfer::TransferLimit>(8);
    transfers->queue = std::make_shared<transfer::TransferQueue>();
    transfers->clock = clock;
    transfers->engines = transfer::make_transfer_engines(clock);
    auto engine = std::make_shared<sync::SyncEngine>(nullptr, directory, job_dir.parent_path(), nullptr);

    sync::SyncRunContext context;
    context.transfers = transfers;
    context.action_slots = std::make_shared<async::Semaphore>(sync::kSyncActionSlots);
    context.clock = clock;
    // Folding stays unknown, as the scheduler leaves it, so the cycle probes the folder.

    sync::StoredJob job;
    job.job_id = job_dir.filename().string();
    job.account_context_id = "bench";
    job.bucket = args["--bucket"];
    job.prefix = args["--prefix"];
    job.folder = args["--folder"];
    const std::string direction = args["--direction"];
    job.direction = direction == "Upload"     ? sync::SyncDirection::Upload
                    : direction == "Download" ? sync::SyncDirection::Download
                                              : sync::SyncDirection::TwoWay;

    auto client = clients->s3_client_for_bucket("bench", job.bucket, s3::ClientKind::Transfer);
    if (!client) {
      std::fprintf(stderr, "no client: %s\n", qv::core_error_diagnostic(client.error()).c_str());
      return 1;
    }
    BaselineWrites writes(job_dir);
    sync::ReportedSet reported;
    sync::CycleReporter reporter(job.job_id, engine, clock, 0, std::nullopt, std::nullopt);
    const int cycles = std::max(1, std::atoi(args["--cycles"].c_str()));
    for (int cycle = 0; cycle < cycles && rc == 0; ++cycle) {
      const auto start = std::chrono::steady_clock::now();
      sync::CycleInputs inputs{clock->wall_now(), job, job_dir, *client};
      auto out = runtime.block_on(sync::run_sync_cycle(std::move(inputs), context, *engine, reported, reporter));
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (cycle + 1 == cycles) writes.stop();
      if (!out || !*out) {
        std::fprintf(stderr, "the cycle failed: %s\n",
                     out ? qv::core_error_diagnostic((*out).error()).c_str() : "runtime stopped");
        rc = 1;
        break;
      }
      (void)runtime.block_on(sync::give_back_freed_memory());
      if (cycle + 1 < cycles) continue;
      const sync::CycleOutcome& o = **out;
      std::printf(
          "cycle %.3f s clean %d uploaded %u downloaded %u conflicts %u failed %u skipped %u; baseline writes %llu "
          "bytes %llu; peak RSS %ld KiB (%ld KiB at start)\n",
          seconds, o.clean ? 1 : 0, o.counts.uploaded, o.counts.downloaded, o.counts.conflicts, o.counts.failed,
          o.counts.skipped, static_cast<unsigned long long>(writes.count),
          static_cast<unsigned long long>(writes.bytes), peak_rss_kib(), rss_at_start);
      if (cycles > 1) std::printf("after %d cycles RSS %ld KiB\n", cycles, current_rss_kib());
    }
    if (rc != 0) writes.stop();
    client = std::unexpected(CoreError::internal("done"));
    clients.reset();
    transfers.reset();
  }
  return rc;
}
