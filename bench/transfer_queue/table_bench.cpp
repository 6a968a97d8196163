// The transfer table alone: bytes a row from RSS when it holds N unfinished uploads, and what
// 1,000 more inserts cost at that size (no tasks, one listener that counts the events). One size
// a run: memory freed by an earlier table would be reused and hide what the next one costs.
// Then what a subscription's snapshot costs (the views and their JSON, as the channel answers),
// and one insert at the row limit that trims every hundredth row, finished beforehand.
//
//   qv_bench_transfer_table [--rows N] [--inserts N]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_queue.h"

namespace {

using namespace qv;

long rss_bytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

transfer::NewTransfer upload(std::uint64_t i) {
  transfer::NewTransfer t;
  t.direction = transfer::TransferDirection::Upload;
  t.account_context_id = "acct-7f3a9c21";
  t.bucket = "team-photos-archive";
  t.key = "2026/holiday/raw/IMG_" + std::to_string(100000 + i) + ".CR3";
  t.local_path = "/home/someone/Pictures/2026/holiday/raw/IMG_" + std::to_string(100000 + i) + ".CR3";
  t.size = 24u << 20;
  t.target = transfer::UploadTarget{t.local_path, t.size};
  t.on_conflict = transfer::ConflictPolicy::Ask;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args{{"--rows", "200000"}, {"--inserts", "1000"}};
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  const std::uint64_t inserts = std::stoull(args["--inserts"]);
  const std::uint64_t rows = std::stoull(args["--rows"]);
  {
    auto context = std::make_shared<transfer::TransferContext>();
    context->queue = std::make_shared<transfer::TransferQueue>();
    std::uint64_t events = 0;
    transfer::subscribe_transfers(*context->queue, std::make_shared<std::function<bool(transfer::TransferEvent)>>(
                                                       [&](transfer::TransferEvent) { return ++events, true; }));
    const long rss0 = rss_bytes();
    for (std::uint64_t i = 0; i < rows; ++i) transfer::insert_transfer(*context, upload(i));
    const long rss1 = rss_bytes();
    const auto t0 = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < inserts; ++i) transfer::insert_transfer(*context, upload(rows + i));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("rows=%llu bytes_per_row=%.0f inserts=%llu insert_time=%.4f s (%.2f us each) events=%llu\n",
                static_cast<unsigned long long>(rows),
                rows ? static_cast<double>(rss1 - rss0) / static_cast<double>(rows) : 0.0,
                static_cast<unsigned long long>(inserts), secs, secs / static_cast<double>(inserts) * 1e6,
                static_cast<unsigned long long>(events));

    // The views are read under the queue's lock; the JSON is written after it is let go.
    const auto s0 = std::chrono::steady_clock::now();
    auto views = transfer::subscribe_transfers(*context->queue, std::make_shared<std::function<bool(transfer::TransferEvent)>>(
                                                                    [](transfer::TransferEvent) { return true; }));
    const auto s1 = std::chrono::steady_clock::now();
    const std::string snapshot = transfer::transfer_views_json(views);
    views.clear();
    const double snapshot_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
    const double locked_secs = std::chrono::duration<double>(s1 - s0).count();

    std::vector<std::string> ids;
    for (const auto& view : transfer::subscribe_transfers(
             *context->queue,
             std::make_shared<std::function<bool(transfer::TransferEvent)>>([](transfer::TransferEvent) { return false; })))
      ids.push_back(view.transfer_id);
    for (std::size_t i = 0; i < ids.size(); i += 100)
      transfer::set_transfer_state(*context->queue, ids[i], transfer::TransferState::Completed, std::nullopt);
    context->finished_threshold = context->queue->size();
    const auto t1 = std::chrono::steady_clock::now();
    transfer::insert_transfer(*context, upload(rows + inserts));
    const double trim_secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    std::printf("snapshot_time=%.4f s (%.4f s under the lock, %.2f MiB of JSON) trim_of=%zu insert_with_trim=%.4f s\n",
                snapshot_secs, locked_secs, static_cast<double>(snapshot.size()) / (1 << 20), (ids.size() + 99) / 100,
                trim_secs);
  }
  return 0;
}
