// The sync job store and the per-job files: how long a write of 50 jobs takes and how long a
// snapshot waits for it, log appends and the cost of one rotation, a page of a full log,
// failures recorded into a full retry table, and a baseline of 100,000 entries encoded, read
// (directly and through the JSON tree) and saved.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/async/manual_clock.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/engine/sync_log.h"
#include "core/sync/engine/sync_log_writer.h"
#include "core/sync/jobs/job_dir.h"
#include "core/sync/jobs/job_store.h"
#include "core/sync/jobs/jobs_file.h"
#include "core/sync/jobs/sync_json.h"
#include "core/sync/state/baseline.h"
#include "core/sync/state/retry_table.h"

namespace {

namespace fs = std::filesystem;
using namespace qv::sync;

class BenchDir {
 public:
  BenchDir() {
    std::string pattern = (fs::temp_directory_path() / "qv-bench-sync-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<StoredJob> fifty_jobs() {
  std::vector<StoredJob> jobs;
  for (int i = 0; i < 50; ++i) {
    StoredJob job;
    job.job_id = new_sync_job_id();
    job.account_context_id = "acct-0b6e5c3e-2f0c-4a57-9d6b-8d1f1c2a9e" + std::to_string(10 + i);
    job.bucket = "bucket-" + std::to_string(i);
    job.prefix = "photos/" + std::to_string(i) + "/";
    job.folder = "/home/someone/Pictures/folder-" + std::to_string(i);
    job.created_at = 1750000000000 + i;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

std::shared_ptr<SyncJobStore> store_of_fifty(const fs::path& dir) {
  std::ofstream(dir / "sync-jobs.json") << *encode_jobs_file(fifty_jobs(), {});
  return load_jobs_store(dir);
}

SyncJobStore::Edit toggle_first() {
  return [](std::vector<StoredJob> jobs) -> std::expected<std::vector<StoredJob>, qv::CoreError> {
    jobs[0].enabled = !jobs[0].enabled;
    return jobs;
  };
}

// The whole write of sync-jobs.json: encoding, the temporary file with its flush, the rename
// and the directory flush.
void BM_WriteJobsFile50(benchmark::State& state) {
  BenchDir dir;
  auto store = store_of_fifty(dir.path());
  const auto edit = toggle_first();
  for (auto _ : state) benchmark::DoNotOptimize(store->write(edit));
}
BENCHMARK(BM_WriteJobsFile50)->Unit(benchmark::kMicrosecond);

// What the write does beyond its two flushes: the edit's copy and the encoding.
void BM_EncodeJobsFile50(benchmark::State& state) {
  const auto jobs = fifty_jobs();
  for (auto _ : state) {
    std::vector<StoredJob> copy = jobs;
    copy[0].enabled = !copy[0].enabled;
    benchmark::DoNotOptimize(encode_jobs_file(copy, {}));
  }
}
BENCHMARK(BM_EncodeJobsFile50)->Unit(benchmark::kMicrosecond);

// The tray's snapshot on the main thread while another thread writes in a loop: the p99 and
// the longest wait.
void BM_SnapshotWhileWriting(benchmark::State& state) {
  BenchDir dir;
  auto store = store_of_fifty(dir.path());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const auto edit = toggle_first();
    while (!stop.load()) (void)store->write(edit);
  });
  std::vector<double> waits;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(store->snapshot());
    waits.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  stop.store(true);
  writer.join();
  std::ranges::sort(waits);
  state.counters["p99_us"] = waits[std::min(waits.size() - 1, waits.size() * 99 / 100)];
  state.counters["max_us"] = waits.back();
}
BENCHMARK(BM_SnapshotWhileWriting)->Iterations(5000)->Unit(benchmark::kMicrosecond);

SyncLogEntry uploaded(std::int64_t at) {
  SyncLogEntry entry;
  entry.at = at;
  entry.kind = SyncLogKind::Uploaded;
  entry.level = SyncLogLevel::Info;
  entry.path = "Pictures/2024/holiday/IMG_" + std::to_string(at % 100000) + ".jpg";
  entry.bytes = 3481234;
  return entry;
}

// Appends, rotations included as they come.
void BM_AppendSyncLog(benchmark::State& state) {
  BenchDir dir;
  SyncLog log = open_sync_log("sync-bench", dir.path());
  std::int64_t at = 1750000000000;
  for (auto _ : state) benchmark::DoNotOptimize(append_sync_log(log, uploaded(at++)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendSyncLog)->Unit(benchmark::kMicrosecond);

// Fills a log to just under 2 MiB through appends; answers the handle.
SyncLog full_log(const fs::path& dir) {
  SyncLog log = open_sync_log("sync-bench", dir);
  std::int64_t at = 1750000000000;
  std::string line;
  while (true) {
    line.clear();
    SyncLogEntry next = uploaded(at);
    next.seq = log.next_seq;
    next.job_id = log.job_id;
    append_log_entry_json(line, next);
    if (log.size + line.size() + 1 > kLogRotateAbove) break;
    append_sync_log(log, uploaded(at++));
  }
  return log;
}

// One append that rotates a 2 MiB log.
void BM_RotateAtTwoMiB(benchmark::State& state) {
  BenchDir dir;
  SyncLog log = full_log(dir.path());
  const fs::path copy = dir.path() / "full.jsonl";
  fs::copy_file(log.path, copy);
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(copy, log.path, fs::copy_options::overwrite_existing);
    SyncLog handle = log;
    state.ResumeTiming();
    benchmark::DoNotOptimize(append_sync_log(handle, uploaded(1)));
  }
}
BENCHMARK(BM_RotateAtTwoMiB)->Unit(benchmark::kMillisecond);

// A page of a full 2 MiB log, newest first.
void BM_SyncLogPageOfFullLog(benchmark::State& state) {
  BenchDir dir;
  SyncLog log = full_log(dir.path());
  state.counters["entries"] = static_cast<double>(log.next_seq - 1);
  for (auto _ : state) benchmark::DoNotOptimize(read_sync_log_page(dir.path(), std::nullopt, 500));
}
BENCHMARK(BM_SyncLogPageOfFullLog)->Unit(benchmark::kMillisecond);

// 10,000 failures of new paths into a table already at its cap of 10,000, each also logged.
void BM_RecordFailuresIntoFullTable(benchmark::State& state) {
  BenchDir dir;
  SyncEngine engine(nullptr, nullptr, dir.path(), nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    RetryTable::Files files;
    for (int i = 0; i < 10000; ++i) {
      files.emplace("old/" + std::to_string(i), RetryEntry{1, 1000 + i, qv::CoreError::network("Down."), {}});
    }
    RetryTable table(dir.path() / "retry.json", std::move(files));
    SyncLog log = open_sync_log("sync-bench", dir.path());
    const fs::path log_path = log.path;
    // The cycle's share of logging: entries are numbered and queued; the pool writes them later,
    // and this context never runs, so its writes are left out.
    boost::asio::io_context never_run;
    auto writer = SyncLogWriter::create(std::move(log), never_run.get_executor());
    SyncCycleCounts counts;
    bool clean = true;
    SyncFailureContext context{table, 2000000, counts, clean, *writer, engine, nullptr};
    state.ResumeTiming();
    for (int i = 0; i < 10000; ++i) record_sync_failure(context, "new/" + std::to_string(i), qv::CoreError::network("Down."));
    benchmark::DoNotOptimize(table.files().size());
    state.PauseTiming();
    fs::remove(log_path);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RecordFailuresIntoFullTable)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

namespace {

// As a cycle records them: a path of two names, both times, a SHA-256 and a quoted MD5 ETag.
BaselineEntries hundred_thousand_entries() {
  BaselineEntries entries;
  for (int i = 0; i < 100000; ++i) {
    char path[32];
    std::snprintf(path, sizeof path, "d%03d/f%06d", i / 1000, i);
    BaselineEntry e;
    e.local_size = 4096 + static_cast<std::uint64_t>(i);
    e.local_mtime_nanos = std::int64_t{1750000000} * 1000000000 + i;
    e.local_hash = std::string(64, 'a' + i % 6);
    e.remote_etag = "\"" + std::string(32, '0' + i % 10) + "\"";
    e.remote_size = e.local_size;
    e.synced_at = 1750000000000 + i;
    entries.emplace_hint(entries.end(), path, std::move(e));
  }
  return entries;
}

const BaselineTarget kTarget{"acct-0b6e5c3e", "bucket", "photos/", "/home/someone/Pictures"};

void BM_EncodeBaseline100k(benchmark::State& state) {
  const BaselineEntries entries = hundred_thousand_entries();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = encode_baseline_file(kTarget, entries, {});
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeBaseline100k)->Unit(benchmark::kMillisecond);

void BM_ReadBaseline100k(benchmark::State& state) {
  const std::string text = *encode_baseline_file(kTarget, hundred_thousand_entries(), {});
  for (auto _ : state) {
    auto file = read_baseline_text(text);
    benchmark::DoNotOptimize(file);
  }
}
BENCHMARK(BM_ReadBaseline100k)->Unit(benchmark::kMillisecond);

void BM_ReadBaseline100kThroughTheTree(benchmark::State& state) {
  const std::string text = *encode_baseline_file(kTarget, hundred_thousand_entries(), {});
  for (auto _ : state) {
    auto file = parse_baseline_tree(text);
    benchmark::DoNotOptimize(file);
  }
}
BENCHMARK(BM_ReadBaseline100kThroughTheTree)->Unit(benchmark::kMillisecond);

// One checkpoint of a first sync at 100,000 files: the whole file through baseline.json.new.
void BM_SaveBaseline100k(benchmark::State& state) {
  BenchDir dir;
  qv::async::ManualClock clock;
  SyncBaseline baseline(dir.path() / "baseline.json", kTarget, clock.now(), hundred_thousand_entries());
  for (auto _ : state) {
    baseline.forget("d000/f000000");
    baseline.record("d000/f000000", BaselineEntry{});
    if (!save_baseline(baseline, clock)) state.SkipWithError("the save failed");
  }
}
BENCHMARK(BM_SaveBaseline100k)->Unit(benchmark::kMillisecond);

}  // namespace
