// Queued uploads (or downloads) of small files through the whole queue: insert, task, slot,
// destination check, plan, journal, engine, events. Transfers per second, CPU seconds and
// context switches per transfer, peak RSS, and the events written. `--engines null` swaps the
// engines for ones that move nothing, which leaves what the queue itself costs. `--direction download` first uploads
// the files (not measured), then downloads them into a fresh folder; with `--keys PREFIX` it
// downloads the server's own objects PREFIX000000, PREFIX000001... instead (the native server's
// `--keys`), whose content every client can check.
//
//   qv_bench_transfer_queue --endpoint URL --bucket B --access-key A --secret-key S --dir FOLDER
//                           [--count N] [--size BYTES] [--engines real|null] [--threads N] [--lanes N]
//                           [--direction upload|download] [--keys PREFIX]
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <mutex>
#include <string>

#include "base/async/clock.h"
#include "base/async/runtime.h"
#include "core/accounts/registry/account_directory.h"
#include "core/s3/s3_clients.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_engines.h"
#include "core/transfer/queue/transfer_queue.h"
#include "core/transfer/queue/transfer_task.h"
#include "platform/aws/credentials/credentials_provider.h"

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

// Voluntary and involuntary: each is a wake-up or a preemption of one of our threads.
long context_switches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

class OneAccount final : public accounts::AccountDirectory {
 public:
  OneAccount(std::string endpoint, std::string key, std::string secret) {
    conn_.account_context_id = "bench";
    conn_.region = "us-east-1";
    conn_.endpoint_url = std::move(endpoint);
    conn_.force_path_style = true;
    conn_.provider = aws::SharedCredentialsProvider(
        aws::static_provider(aws::ProvidedCredentials{aws::Credentials(key, secret), std::nullopt, "static"}));
    conn_.generation = 1;
  }
  std::expected<accounts::AccountConnection, CoreError> resolve_account_context(std::string_view) const override {
    return conn_;
  }

 private:
  accounts::AccountConnection conn_;
};

// Moves nothing: what is left is the queue's own work.
class NullEngines final : public transfer::TransferEngines {
 public:
  asio::awaitable<std::expected<transfer::SourceSnapshot, CoreError>> snapshot_source(fs::path) override {
    co_return transfer::SourceSnapshot{1, 1, 0, std::nullopt};
  }
  asio::awaitable<std::expected<transfer::UploadResult, CoreError>> upload(transfer::UploadJob job,
                                                                          transfer::TransferJournal&,
                                                                          transfer::TransferControl&,
                                                                          transfer::ProgressState& p) override {
    p.add(job.size);
    co_return transfer::UploadResult{};
  }
  asio::awaitable<std::expected<transfer::FinishedDownload, CoreError>> download(transfer::DownloadJob,
                                                                                transfer::TransferJournal&,
                                                                                transfer::TransferControl&,
                                                                                transfer::ProgressState&) override {
    co_return transfer::FinishedDownload{};
  }
  asio::awaitable<std::expected<transfer::CopySourceHead, CoreError>> prepare_copy_source(
      transfer::TransferContext&, std::string_view, const transfer::TransferView&, const transfer::CopyOrMoveTarget&,
      const s3::S3ClientHandle&) override {
    co_return transfer::CopySourceHead{};
  }
  asio::awaitable<std::expected<transfer::TransferVerification, transfer::CopyFailure>> copy_or_move(
      transfer::CopyJob, transfer::TransferJournal&, transfer::TransferControl&, transfer::ProgressState&) override {
    co_return transfer::TransferVerification{transfer::TransferVerification::SizeOnly{}};
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args{{"--count", "10000"}, {"--size", "4096"}, {"--engines", "real"},
                                          {"--threads", "4"}, {"--lanes", "0"}, {"--bucket", "bench"},
                                          {"--direction", "upload"}};
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  const std::uint64_t count = std::stoull(args["--count"]);
  const std::uint64_t size = std::stoull(args["--size"]);
  const fs::path dir = args["--dir"];
  const bool download = args["--direction"] == "download";
  const bool server_keys = download && args.contains("--keys");
  fs::create_directories(dir / "src");
  const std::string body(size, 'q');
  if (!server_keys) {
    for (std::uint64_t i = 0; i < count; ++i) std::ofstream(dir / "src" / std::to_string(i), std::ios::binary) << body;
  }
  auto key_of = [&](std::uint64_t i) {
    if (!server_keys) return "q/" + std::to_string(i);
    std::ostringstream key;
    key << args["--keys"] << std::setw(6) << std::setfill('0') << i;
    return key.str();
  };

  async::Runtime runtime(std::stoul(args["--threads"]), 0, std::stoul(args["--lanes"]));
  auto directory = std::make_shared<OneAccount>(args["--endpoint"], args["--access-key"], args["--secret-key"]);
  auto clients = std::make_shared<s3::S3Clients>(directory);
  clients->attach_runtime(runtime.executor());
  clients->attach_transfer_lanes(runtime.lane_executors());
  auto clock = std::make_shared<async::SystemClock>();
  auto context = std::make_shared<transfer::TransferContext>();
  context->clients = clients;
  context->journals = std::make_shared<transfer::JournalStore>(dir / "journals");
  context->queue = std::make_shared<transfer::TransferQueue>();
  context->limit = std::make_shared<transfer::TransferLimit>(8);
  context->clock = clock;
  context->engines = args["--engines"] == "null" ? std::shared_ptr<transfer::TransferEngines>(std::make_shared<NullEngines>())
                                                 : transfer::make_transfer_engines(clock);

  // One listener writing every event as the window's channel would.
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t finished = 0, failed = 0, events = 0, event_bytes = 0;
  auto listener = std::make_shared<std::function<bool(transfer::TransferEvent)>>([&](transfer::TransferEvent e) {
    std::string text = transfer::transfer_event_json(e);
    std::lock_guard lock(mutex);
    ++events;
    event_bytes += text.size();
    if (const auto* s = std::get_if<transfer::TransferStateChanged>(&e); s && transfer::is_finished(s->state)) {
      ++finished;
      if (s->state != transfer::TransferState::Completed) ++failed;
      // Only the last one wakes the waiting main thread, whose wake-ups are not the queue's cost.
      if (finished == count) changed.notify_all();
    }
    return true;
  });
  transfer::subscribe_transfers(*context->queue, listener);

  auto client = clients->s3_client_for_bucket("bench", args["--bucket"], s3::ClientKind::Transfer);
  if (!client) {
    std::fprintf(stderr, "no client: %s\n", client.error().message().c_str());
    return 1;
  }
  // Queues every file in one direction and waits for all of them to end.
  auto run_all = [&](transfer::TransferDirection direction) {
    {
      std::lock_guard lock(mutex);
      finished = failed = events = event_bytes = 0;
    }
    fs::create_directories(dir / "dst");
    for (std::uint64_t i = 0; i < count; ++i) {
      transfer::NewTransfer t;
      t.direction = direction;
      t.account_context_id = "bench";
      t.bucket = args["--bucket"];
      t.key = key_of(i);
      if (direction == transfer::TransferDirection::Upload) {
        t.local_path = dir / "src" / std::to_string(i);
        t.target = transfer::UploadTarget{t.local_path, size};
      } else {
        t.local_path = dir / "dst" / std::to_string(i);
        t.target = transfer::DownloadTarget{dir / "dst", t.local_path, std::nullopt, std::nullopt, size};
      }
      t.size = size;
      t.on_conflict = transfer::ConflictPolicy::Overwrite;
      t.overwrite_confirmed = true;  // as the enqueue commands demand; a second run over the same server overwrites
      auto view = transfer::insert_transfer(*context, std::move(t));
      transfer::spawn_transfer_task(context, view.transfer_id, *client, runtime.executor());
    }
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return finished == count; });
  };
  if (download && !server_keys) run_all(transfer::TransferDirection::Upload);
  const double cpu0 = cpu_seconds();
  const long switches0 = context_switches();
  const auto t0 = std::chrono::steady_clock::now();
  run_all(download ? transfer::TransferDirection::Download : transfer::TransferDirection::Upload);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  const long switches = context_switches() - switches0;
  std::printf("direction=%s engines=%s transfers=%llu size=%llu failed=%llu wall=%.3f s rate=%.0f/s cpu=%.3f s "
              "cpu_per_transfer=%.1f us switches_per_transfer=%.1f events=%llu (%.1f per transfer, %.0f bytes each) peak_rss=%ld KiB\n",
              args["--direction"].c_str(), args["--engines"].c_str(), static_cast<unsigned long long>(count), static_cast<unsigned long long>(size),
              static_cast<unsigned long long>(failed), wall, static_cast<double>(count) / wall, cpu,
              cpu / static_cast<double>(count) * 1e6, static_cast<double>(switches) / static_cast<double>(count),
              static_cast<unsigned long long>(events),
              static_cast<double>(events) / static_cast<double>(count),
              events ? static_cast<double>(event_bytes) / static_cast<double>(events) : 0.0, peak_rss_kib());
  context.reset();
  clients.reset();
  runtime.stop();
  return failed == 0 ? 0 : 1;
}
