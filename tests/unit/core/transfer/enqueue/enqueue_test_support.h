// The enqueue commands over a real transfer context on the S3 fake, with engines that record
// what each run was asked to move and finish at once, and a recorder of the queue's events.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/blocking_pool_service.h"
#include "base/async/clock.h"
#include "base/async/manual_clock.h"
#include "base/async/runtime.h"
#include "browse_test_support.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_engines.h"
#include "core/transfer/queue/transfer_events.h"
#include "core/transfer/queue/transfer_queue.h"
#include "core/transfer/upload/source_snapshot.h"
#include "fake_peer.h"
#include "tests/support/test_support.h"

namespace qv::transfer::enqueue_test {

using namespace std::chrono_literals;
using nlohmann::json;

// Events as every listener gets them, parsed.
class EnqueueEvents {
 public:
  TransferListener listener() {
    auto self = state_;
    return std::make_shared<std::function<bool(TransferEvent)>>([self](TransferEvent event) {
      std::lock_guard lock(self->mutex);
      self->events.push_back(json::parse(transfer_event_json(event)));
      self->changed.notify_all();
      return true;
    });
  }
  std::vector<json> events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }
  // The announced events once there are `n` of them: another thread may still be delivering
  // those of a command that has already answered. The bound only guards against a hang.
  std::vector<json> announced_at_least(std::size_t n) const {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, std::chrono::seconds(30), [&] {
      std::size_t count = 0;
      for (auto& e : state_->events) count += e["event"] != "Progress" && e["event"] != "StateChanged";
      return count >= n;
    });
    lock.unlock();
    return announced();
  }
  // Events other than Progress and StateChanged: what the command itself announced.
  std::vector<json> announced() const {
    std::vector<json> out;
    for (auto& e : events()) {
      if (e["event"] != "Progress" && e["event"] != "StateChanged") out.push_back(e);
    }
    return out;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<json> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Each run ends at once in success; the job it was handed is kept.
class RecordingEngines final : public TransferEngines {
 public:
  struct Call {
    std::string kind;
    std::string key;  // upload and download: the object; copy: the destination key
    std::filesystem::path local;
  };
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // The start production gives an upload: the real file's snapshot, which the run holds a walked
  // file to, and a small file's bytes.
  std::shared_ptr<UploadStartSteps> upload_start_steps() override { return files_->upload_start_steps(); }
  boost::asio::awaitable<std::expected<SourceSnapshot, CoreError>> snapshot_source(std::filesystem::path path) override {
    auto op = snapshot_source_file(std::move(path));
    co_return co_await std::move(op);
  }
  boost::asio::awaitable<std::expected<UploadResult, CoreError>> upload(UploadJob job, TransferJournal&,
                                                                        TransferControl&, ProgressState&) override {
    record({"upload", job.key, job.local_path});
    co_return UploadResult{std::string("\"e\""), 1, 0};
  }
  boost::asio::awaitable<std::expected<FinishedDownload, CoreError>> download(DownloadJob job, TransferJournal&,
                                                                              TransferControl&,
                                                                              ProgressState&) override {
    record({"download", job.key, job.destination});
    co_return FinishedDownload{};
  }
  boost::asio::awaitable<std::expected<CopySourceHead, CoreError>> prepare_copy_source(
      TransferContext&, std::string_view, const TransferView&, const CopyOrMoveTarget& target,
      const s3::S3ClientHandle&) override {
    co_return CopySourceHead{std::string("\"s\""), target.size, std::nullopt, std::nullopt, std::nullopt};
  }
  boost::asio::awaitable<std::expected<TransferVerification, CopyFailure>> copy_or_move(CopyJob job, TransferJournal&,
                                                                                      TransferControl&,
                                                                                      ProgressState&) override {
    record({"copy", job.destination_key, {}});
    co_return TransferVerification{TransferVerification::SizeOnly{}};
  }

 private:
  void record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::shared_ptr<TransferEngines> files_ = make_transfer_engines(std::make_shared<async::SystemClock>());
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

inline constexpr const char* kEnqueueFakeConfig =
    R"({"region": "us-east-1",
        "keys": [{"access_key": "AKIDENQ", "secret_key": "enqueue-secret", "account": "111122223333"}],
        "buckets": [{"name": "eq"}, {"name": "eq-dest"}]})";

class EnqueueHarness {
 public:
  explicit EnqueueHarness(const std::string& endpoint) {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    async::attach_blocking_pool(runtime.executor(), runtime.blocking_pool());
    directory->add("acct-e", endpoint, "AKIDENQ", "enqueue-secret");
    clients->attach_runtime(runtime.executor());
    context->clients = clients;
    context->grants = std::make_shared<GrantTable>();
    context->journals = std::make_shared<JournalStore>(dir.path() / "transfers");
    context->queue = std::make_shared<TransferQueue>();
    context->limit = std::make_shared<TransferLimit>(8);
    context->engines = engines;
    context->clock = clock;
    subscribe_transfers(*context->queue, events.listener());
  }
  ~EnqueueHarness() {
    // Every task must have ended before the runtime goes.
    wait_all_finished();
    context.reset();
    clients.reset();
    runtime.stop();
  }

  std::string grant(const std::filesystem::path& path, GrantAccess access) {
    GrantEntry e;
    e.grant_id = "grant-" + std::to_string(context->grants->take_counter());
    e.path = path;
    e.is_dir = std::filesystem::is_directory(path);
    if (!e.is_dir) e.size = std::filesystem::file_size(path);
    e.access = access;
    return context->grants->store(std::move(e)).grant_id;
  }

  template <class T>
  T run(boost::asio::awaitable<T> task) {
    auto out = runtime.block_on(std::move(task));
    EXPECT_TRUE(out.has_value());
    return std::move(*out);
  }

  std::vector<TransferView> rows() {
    std::lock_guard lock(context->queue->mutex);
    std::vector<TransferView> out;
    for (const auto& [serial, row] : context->queue->rows) out.push_back(row_view(row));
    return out;
  }
  std::optional<TransferTarget> target_of(const std::string& id) {
    std::lock_guard lock(context->queue->mutex);
    const TransferRow* row = find_transfer_row(*context->queue, id);
    if (!row) return std::nullopt;
    return row_target(*row);
  }
  // A guard against a hang only; the rows of these tests finish as soon as their runs start.
  bool wait_all_finished() {
    for (int i = 0; i < 6000; ++i) {
      bool done = true;
      for (const auto& v : rows()) done = done && is_finished(v.state);
      if (done) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  qv::testing::TempDir dir;
  async::Runtime runtime{3, 2};
  std::shared_ptr<browse::test::TestDirectory> directory = std::make_shared<browse::test::TestDirectory>();
  std::shared_ptr<s3::S3Clients> clients = std::make_shared<s3::S3Clients>(directory);
  std::shared_ptr<RecordingEngines> engines = std::make_shared<RecordingEngines>();
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  std::shared_ptr<TransferContext> context = std::make_shared<TransferContext>();
  EnqueueEvents events;
};

}  // namespace qv::transfer::enqueue_test
