// The transfer queue with its engines replaced by doubles: a runtime, an account on the S3
// fake, a context, an event recorder and an engine whose runs the test holds and scripts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/manual_clock.h"
#include "base/async/notify.h"
#include "base/async/runtime.h"
#include "browse_test_support.h"
#include "core/transfer/control/part_retry.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_engines.h"
#include "core/transfer/queue/transfer_queue.h"
#include "core/transfer/queue/transfer_task.h"
#include "core/transfer/upload/upload_steps.h"
#include "fake_peer.h"

namespace qv::transfer::queue_test {

using namespace std::chrono_literals;
using nlohmann::json;

// Every event a listener got, parsed; waits are bounded only as a guard against a hang.
class EventRecorder {
 public:
  // The callback captures the shared state, not the recorder, so it stays valid if it outlives the
  // recorder. With `accept` false it plays a listener that has gone away: the call is counted, but
  // nothing is recorded and no waiter is woken.
  TransferListener listener(bool accept = true) {
    auto self = state_;
    return std::make_shared<std::function<bool(TransferEvent)>>([self, accept](TransferEvent event) {
      std::lock_guard lock(self->mutex);
      ++self->calls;
      if (!accept) return false;
      // Events go through their wire form, so tests compare the same field names and strings that
      // transfer_event_json() writes.
      self->events.push_back(json::parse(transfer_event_json(event)));
      self->changed.notify_all();
      return true;
    });
  }
  std::vector<json> events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }
  std::size_t calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  // Waits until `pred` holds over the events so far.
  bool wait(const std::function<bool(const std::vector<json>&)>& pred) const {
    // `pred` runs with the mutex held. It must look only at the vector it is given; calling
    // events() or calls() from it would lock the same mutex again and hang.
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, 60s, [&] { return pred(state_->events); });
  }
  // `times` counts announcements since the start, so waiting for a second Running after a retry
  // needs 2; with 1 the first run's event would satisfy it at once.
  bool wait_state(const std::string& id, const std::string& state, std::size_t times = 1) const {
    return wait([&](const std::vector<json>& events) { return count_state(events, id, state) >= times; });
  }
  // Takes the events as an argument rather than locking, so it can be used inside a wait()
  // predicate. It counts the whole history, whatever state the transfer is in now.
  static std::size_t count_state(const std::vector<json>& events, const std::string& id, const std::string& state) {
    std::size_t n = 0;
    for (const auto& e : events)
      if (e["event"] == "StateChanged" && e["transferId"] == id && e["state"] == state) ++n;
    return n;
  }
  // The states of one transfer in the order they were announced.
  std::vector<std::string> states(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e["event"] == "StateChanged" && e["transferId"] == id) out.push_back(e["state"]);
    return out;
  }
  // The event names of one transfer, Progress left out.
  std::vector<std::string> names(const std::string& id) const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
      // Most events carry the id at the top level, but Added and Retargeted carry a whole view and
      // have it under "transfer". Both places are checked with contains() first because indexing a
      // missing member of a const json object is undefined.
      const bool mine = (e.contains("transferId") && e["transferId"] == id) ||
                        (e.contains("transfer") && e["transfer"]["transferId"] == id);
      if (mine && e["event"] != "Progress") out.push_back(e["event"]);
    }
    return out;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<json> events;
    std::size_t calls = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One engine run as the double saw it.
struct EngineCall {
  // copy_or_move() records "copy" here, for moves as well.
  std::string kind;  // "upload", "download"
  std::string key;   // the object key it was given
  // Set for downloads only; uploads and copies leave it empty.
  std::filesystem::path destination;
  bool overwrite = false;
  // For a copy this is the etag of the object to be replaced at the destination.
  std::optional<std::string> expected_etag;
  // Taken from the client the job runs with, which for a copy is the destination's.
  std::string account;
  std::uint64_t size = 0;                 // an upload's size
  std::optional<std::string> first_body;  // the bytes an upload's first attempt was handed
};

// The start steps of a queued upload, given as production gives them (taken in the job that
// opens its journal): the source's snapshot as scripted, by default the 4-byte file upload()
// rows plan, and a small file's bytes.
class UploadStartDouble final : public UploadStartSteps {
 public:
  // The size must stay equal to the 4 that QueueHarness::upload() plans, in both its target and
  // its size, or the file would look changed since it was queued.
  static SourceSnapshot planned_file() {
    SourceSnapshot s;
    s.file_id = 7;
    s.modified_nanos = 1;
    s.size = 4;  // what upload() rows plan
    return s;
  }
  // The answer is not used up: every later snapshot gets it until another is scripted.
  // snapshot_source() does not read it.
  void script(std::expected<SourceSnapshot, CoreError> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  int snapshots() const {
    std::lock_guard lock(mutex_);
    return snapshots_;
  }

  std::expected<SourceSnapshot, CoreError> snapshot(const std::filesystem::path&) override {
    std::lock_guard lock(mutex_);
    ++snapshots_;
    return answer_;
  }
  // As production: only a body sent in one request from memory, one byte per byte of the file.
  std::shared_ptr<std::string> first_body(const std::filesystem::path&, const SourceSnapshot& snapshot) override {
    // A null body stands for a file too large to send from memory. Otherwise the default 4-byte
    // snapshot gives "bbbb", which then shows up in EngineCall::first_body.
    if (snapshot.size > kInMemoryUploadBody) return nullptr;
    return std::make_shared<std::string>(snapshot.size, 'b');
  }

 private:
  mutable std::mutex mutex_;
  std::expected<SourceSnapshot, CoreError> answer_ = planned_file();
  int snapshots_ = 0;
};

// Runs end with the scripted results in order (success once the script is used up). A held
// run passes a checkpoint, then waits for release() before it ends.
class EngineDouble final : public TransferEngines {
 public:
  // Replaces whatever is left of an earlier script. A nullopt entry is a success, so an error
  // followed by nullopt fails the first run and lets the second pass.
  void script(std::vector<std::optional<CoreError>> results) {
    std::lock_guard lock(mutex_);
    results_.assign(results.begin(), results.end());
  }
  // Only sets the flag. Turning it off here wakes nobody, so runs already waiting need release().
  void hold(bool on) {
    std::lock_guard lock(mutex_);
    hold_ = on;
  }
  // The next run's request fails with these in turn under the part retry rule, on `clock`.
  void script_request(std::vector<CoreError> failures, std::shared_ptr<async::Clock> clock) {
    // The clock stays set afterwards, so later runs go through the retry rule too and succeed on
    // their first attempt once the failures are used up. Retry delays pass only as the test moves
    // `clock`, if it is a manual one.
    std::lock_guard lock(mutex_);
    request_failures_.assign(failures.begin(), failures.end());
    request_clock_ = std::move(clock);
  }
  // Uploads record an upload id first, as a multipart upload does, so their journal is on disk.
  void record_upload_ids(bool on) {
    std::lock_guard lock(mutex_);
    record_upload_ids_ = on;
  }
  void release() {
    {
      // The flag must be cleared before the waiters are woken, because each one reads it again and
      // would otherwise go back to waiting.
      std::lock_guard lock(mutex_);
      hold_ = false;
    }
    gate_.notify_waiters();
  }
  std::vector<EngineCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Runs inside the engine right now.
  int running() const {
    std::lock_guard lock(mutex_);
    return running_;
  }
  // The highest number of runs inside the engine at one moment, never reset, so a test can check a
  // concurrency limit after all runs have ended.
  int most_running() const {
    std::lock_guard lock(mutex_);
    return most_running_;
  }
  // A copy counts towards its destination's account. An account that never ran gives 0.
  int most_running(const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto it = most_by_account_.find(account);
    return it == most_by_account_.end() ? 0 : it->second;
  }
  // Counted just before the checkpoint is awaited, so a run stopped inside it is already included.
  int checkpoints_entered() const {
    std::lock_guard lock(mutex_);
    return checkpoints_;
  }
  bool wait_for(const std::function<bool()>& pred) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] {
      // Unlike EventRecorder::wait(), `pred` is called with the mutex released, because it is
      // expected to use accessors such as running() that lock it. The lock is taken again before
      // returning, as the condition variable requires.
      lock.unlock();
      bool ok = pred();
      lock.lock();
      return ok;
    });
  }
  // Makes wait_for() test its predicate again when that depends on something other than this
  // engine, whose own changes already notify.
  void poke() { changed_.notify_all(); }
  UploadStartDouble& start_steps() { return *start_; }

  // Hands out the same object each time, so its snapshot count covers all uploads of the test.
  std::shared_ptr<UploadStartSteps> upload_start_steps() override { return start_; }
  boost::asio::awaitable<std::expected<SourceSnapshot, CoreError>> snapshot_source(std::filesystem::path) override {
    co_return UploadStartDouble::planned_file();
  }
  boost::asio::awaitable<std::expected<UploadResult, CoreError>> upload(UploadJob job, TransferJournal& journal,
                                                                        TransferControl& control,
                                                                        ProgressState& progress) override {
    bool record = false;
    {
      // The flag is copied out so that the mutex is not held across the co_await below; the
      // coroutine may resume on another thread.
      std::lock_guard lock(mutex_);
      record = record_upload_ids_;
    }
    if (record) {
      // A failure here ends the upload before body(), so it leaves no entry in calls() and uses up
      // no scripted result.
      auto recorded = co_await journal_record_upload_id(journal, "upload-of-" + job.key);
      if (!recorded) co_return std::unexpected(std::move(recorded.error()));
    }
    // Named, not a braced temporary: g++ 12 mishandles temporaries passed to a coroutine.
    EngineCall call{"upload", job.key, {}, job.allow_overwrite, job.expected_etag, job.client.account_context_id};
    call.size = job.size;
    if (job.first_body) call.first_body = *job.first_body;
    auto error = co_await body(std::move(call), control, progress);
    if (error) co_return std::unexpected(std::move(*error));
    co_return UploadResult{std::string("\"etag\""), 1, 0};
  }
  boost::asio::awaitable<std::expected<FinishedDownload, CoreError>> download(DownloadJob job, TransferJournal&,
                                                                              TransferControl& control,
                                                                              ProgressState& progress) override {
    EngineCall call{"download",          job.key,         job.destination, job.overwrite_confirmed,
                    job.expected_etag,   job.client.account_context_id};
    auto error = co_await body(std::move(call), control, progress);
    if (error) co_return std::unexpected(std::move(*error));
    co_return FinishedDownload{};
  }
  // Answers with a fixed source etag and echoes the target's planned size, so the source never
  // looks changed.
  boost::asio::awaitable<std::expected<CopySourceHead, CoreError>> prepare_copy_source(
      TransferContext&, std::string_view, const TransferView&, const CopyOrMoveTarget& target,
      const s3::S3ClientHandle&) override {
    co_return CopySourceHead{std::string("\"src\""), target.size, std::nullopt, std::nullopt, std::nullopt};
  }
  boost::asio::awaitable<std::expected<TransferVerification, CopyFailure>> copy_or_move(CopyJob job, TransferJournal&,
                                                                                      TransferControl& control,
                                                                                      ProgressState& progress) override {
    EngineCall call{"copy", job.destination_key, {}, job.overwrite, job.replace_etag,
                    job.destination_client.account_context_id};
    auto error = co_await body(std::move(call), control, progress);
    if (error) co_return std::unexpected(CopyFailure{std::move(*error), std::nullopt, std::nullopt, std::nullopt});
    co_return TransferVerification{TransferVerification::SizeOnly{}};
  }

 private:
  // The path shared by uploads, downloads and copies: record the call and take its result, make
  // the scripted request, report progress, wait at the gate, pass the checkpoint, then leave. The
  // mutex is released before each co_await.
  boost::asio::awaitable<std::optional<CoreError>> body(EngineCall call, TransferControl& control,
                                                        ProgressState& progress) {
    std::optional<CoreError> result;
    // Copied first, because `call` is moved into the list below and the account is needed again on
    // the way out.
    const std::string account = call.account;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
      ++running_;
      most_running_ = std::max(most_running_, running_);
      int& mine = running_by_account_[account];
      ++mine;
      most_by_account_[account] = std::max(most_by_account_[account], mine);
      // The result is taken on entry, so with several runs at once the script follows the order
      // they start in, not the order they finish. It is used up even if the run is later stopped
      // at the checkpoint.
      if (!results_.empty()) {
        result = results_.front();
        results_.pop_front();
      }
    }
    changed_.notify_all();
    std::shared_ptr<async::Clock> request_clock;
    {
      std::lock_guard lock(mutex_);
      request_clock = request_clock_;
    }
    if (request_clock) {
      // The lambda is a coroutine that reaches `this` through its closure, so it is kept as a
      // named local that outlives the retry loop awaiting it.
      auto attempt = [this]() -> boost::asio::awaitable<std::expected<int, CoreError>> {
        std::lock_guard lock(mutex_);
        if (request_failures_.empty()) co_return 0;
        CoreError e = std::move(request_failures_.front());
        request_failures_.pop_front();
        co_return std::unexpected(std::move(e));
      };
      auto request_op = run_part_with_retry(TransferStep::Put, control, *request_clock, attempt);
      auto sent = co_await std::move(request_op);
      // A request that still fails after its retries overrides the scripted result; one that
      // succeeds leaves it as it was.
      if (!sent) result = std::move(sent.error());
    }
    // Added before the gate, so a held run of a 4-byte row stands at 3 of 4 bytes.
    progress.add(3);
    for (;;) {
      // The ticket is taken before the flag is read, so a release() that lands between the check
      // and the wait is not missed. The loop reads the flag again because hold() may have been
      // turned back on.
      const auto ticket = gate_.ticket();
      {
        std::lock_guard lock(mutex_);
        if (!hold_) break;
      }
      co_await gate_.wait(ticket);
    }
    {
      std::lock_guard lock(mutex_);
      ++checkpoints_;
    }
    changed_.notify_all();
    // Reached only once the gate is open, so a pause or cancel asked for while a run is held takes
    // effect after release().
    auto passed = co_await transfer_checkpoint(control);
    {
      std::lock_guard lock(mutex_);
      // Lowered only after the checkpoint returns, so running() still counts a run that is waiting
      // in it.
      --running_;
      --running_by_account_[account];
    }
    changed_.notify_all();
    // A stop at the checkpoint wins over the scripted result, even a scripted failure.
    if (!passed) co_return std::move(passed.error());
    co_return result;
  }

  std::shared_ptr<UploadStartDouble> start_ = std::make_shared<UploadStartDouble>();
  mutable std::mutex mutex_;
  // Mutable, like the mutex, so that the const wait_for() can block on it.
  mutable std::condition_variable changed_;
  std::deque<std::optional<CoreError>> results_;
  std::deque<CoreError> request_failures_;
  std::shared_ptr<async::Clock> request_clock_;
  std::vector<EngineCall> calls_;
  bool hold_ = false;
  bool record_upload_ids_ = false;
  int running_ = 0;
  int most_running_ = 0;
  std::map<std::string, int> running_by_account_;
  std::map<std::string, int> most_by_account_;
  int checkpoints_ = 0;
  async::Notify gate_;
};

// The key pair must match the one QueueHarness registers for its accounts, and "home" is the
// bucket its upload() and download() rows name.
inline constexpr const char* kQueueFakeConfig =
    R"({"region": "us-east-1",
        "keys": [{"access_key": "AKIDQUEUE", "secret_key": "queue-secret", "account": "111122223333"}],
        "buckets": [{"name": "home"}, {"name": "other"}]})";

// A context over the S3 fake's account "acct-q" (and "acct-r", the same keys), with the
// engine double and a clock the test moves.
class QueueHarness {
 public:
  explicit QueueHarness(const std::string& endpoint) {
    // Proxy settings from the developer's environment would send requests for the local fake
    // elsewhere. The change applies to the whole process and is not undone.
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    // A writable array, since mkdtemp() replaces the X's in place.
    char tmpl[] = "/tmp/qv-queue-XXXXXX";
    dir = ::mkdtemp(tmpl);
    // An empty endpoint registers no account, which suits tests that only work on rows; spawn()
    // needs one.
    if (!endpoint.empty()) {
      directory->add("acct-q", endpoint, "AKIDQUEUE", "queue-secret");
      directory->add("acct-r", endpoint, "AKIDQUEUE", "queue-secret");
    }
    clients->attach_runtime(runtime.executor());
    context->clients = clients;
    context->journals = std::make_shared<JournalStore>(dir / "transfers");
    context->queue = std::make_shared<TransferQueue>();
    context->limit = std::make_shared<TransferLimit>(8);
    // The context shares the engine and the clock with the harness, so a test can script runs and
    // move time after tasks have started.
    context->engines = engines;
    context->clock = clock;
  }
  ~QueueHarness() {
    // Held runs are let go first so they do not sit at the gate while the runtime stops. The
    // directory goes last, once the runtime has stopped, and the error code keeps a failed removal
    // from throwing out of the destructor.
    engines->release();
    context.reset();
    clients.reset();
    runtime.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Puts the row in the table without starting a task; spawn() does that separately.
  TransferView add(NewTransfer t) { return insert_transfer(*context, std::move(t)); }

  // The harness creates no file under /src; the start steps double answers for it without opening
  // anything.
  static NewTransfer upload(const std::string& key, std::string account = "acct-q",
                            ConflictPolicy policy = ConflictPolicy::Ask, bool confirmed = false) {
    NewTransfer t;
    t.direction = TransferDirection::Upload;
    t.account_context_id = std::move(account);
    t.bucket = "home";
    t.key = key;
    t.local_path = "/src/" + key;
    t.target = UploadTarget{"/src/" + key, 4};
    t.size = 4;
    t.on_conflict = policy;
    t.overwrite_confirmed = confirmed;
    return t;
  }
  // Not static like upload(), because the destination lies in this harness's own directory.
  NewTransfer download(const std::string& key, ConflictPolicy policy = ConflictPolicy::Ask) const {
    NewTransfer t;
    t.direction = TransferDirection::Download;
    t.account_context_id = "acct-q";
    t.bucket = "home";
    t.key = key;
    t.local_path = dir / key;
    t.target = DownloadTarget{dir, dir / key, std::nullopt, std::nullopt, 4};
    t.size = 4;
    t.on_conflict = policy;
    return t;
  }

  // Inserts and starts the transfer's task, as an enqueue command does.
  TransferView start(NewTransfer t) {
    // The returned view is a copy taken at insertion, so it does not follow the task; view() reads
    // the current row.
    auto view = add(std::move(t));
    spawn(view);
    return view;
  }
  // Starts the task of a row already in the table.
  void spawn(const TransferView& view) {
    auto client = clients->s3_client_for_bucket(view.account_context_id, view.bucket, s3::ClientKind::Transfer);
    EXPECT_TRUE(client.has_value());
    // Without a client the failure is recorded and no task starts, so a later wait for this
    // transfer's states would run to its time limit.
    if (client) spawn_transfer_task(context, view.transfer_id, std::move(*client), runtime.executor());
  }

  std::optional<TransferView> view(const std::string& id) { return transfer_view(*context->queue, id); }

  std::filesystem::path dir;
  async::Runtime runtime{4};
  std::shared_ptr<browse::test::TestDirectory> directory = std::make_shared<browse::test::TestDirectory>();
  // Built from `directory`, so it must stay declared after it; members are initialised in
  // declaration order.
  std::shared_ptr<s3::S3Clients> clients = std::make_shared<s3::S3Clients>(directory);
  std::shared_ptr<EngineDouble> engines = std::make_shared<EngineDouble>();
  std::shared_ptr<async::ManualClock> clock = std::make_shared<async::ManualClock>();
  std::shared_ptr<TransferContext> context = std::make_shared<TransferContext>();
};

}  // namespace qv::transfer::queue_test
