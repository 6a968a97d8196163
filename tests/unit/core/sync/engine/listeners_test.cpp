/*
 * Checks how the sync engine sends status events to its listeners, answers new subscribers and
 * passes on run-now requests. A recording listener counts its events and answers with a settable
 * flag, and the engine drops a subscriber that answers false. Each test gets a fresh engine over
 * the fixture's folder, publishes statuses through publish_job_status, then reads the listeners'
 * counters or the engine's own state. Published statuses are remembered per job, so the order of
 * publishing decides what counts as a change.
 */
#include <gtest/gtest.h>

#include "base/async/notify.h"
#include "base/async/runtime.h"
#include "core/sync/engine/reporting.h"
#include "core/sync/engine/run_control.h"
#include "core/sync/engine/sync_engine.h"
#include "core/sync/jobs/sync_json.h"
#include "tests/unit/core/sync/jobs/sync_test_support.h"

namespace qv::sync {
namespace {

using testing::sample_job;

// Counts what it is sent and answers as told.
class RecordingListener final : public SyncListener {
 public:
  // With no order vector the listener just counts. The vector is borrowed, so it has to outlive
  // every event sent here.
  explicit RecordingListener(std::string name, std::vector<std::string>* order = nullptr)
      : name_(std::move(name)), order_(order) {}
  bool on_sync_event(SyncEvent event) override {
    ++calls;
    if (std::holds_alternative<StatusChanged>(event)) ++status_events;
    if (order_) order_->push_back(name_);
    return stay;
  }
  int calls = 0;
  int status_events = 0;
  bool stay = true;

 private:
  std::string name_;
  std::vector<std::string>* order_;
};

class ListenersTest : public testing::SyncTest {
 protected:
  ListenersTest() : engine(std::make_shared<SyncEngine>(nullptr, nullptr, dir.path(), nullptr)) {}
  // Everything but id and state keeps its default, so two statuses made from the same arguments
  // compare equal.
  SyncJobStatus status(std::string id, SyncJobState state) {
    SyncJobStatus s;
    s.job_id = std::move(id);
    s.state = state;
    return s;
  }
  std::shared_ptr<SyncEngine> engine;
};

TEST_F(ListenersTest, TheTrayListenerOutlivesAnyNumberOfSubscriptions) {
  auto tray = std::make_shared<RecordingListener>("tray");
  engine->set_tray_listener(tray);
  std::vector<std::shared_ptr<RecordingListener>> channels;
  for (int i = 0; i < 17; ++i) {
    channels.push_back(std::make_shared<RecordingListener>("c" + std::to_string(i)));
    engine->sync_subscribe(channels.back());
  }
  EXPECT_EQ(engine->listener_count(), kMaxSyncListeners);
  tray->stay = false;  // even a tray that declined stays
  // Two different states are needed, as an equal status would not be sent. The first event draws
  // the tray's refusal and the second shows that it is still called.
  publish_job_status(*engine, status("j", SyncJobState::Scanning));
  publish_job_status(*engine, status("j", SyncJobState::Idle));
  EXPECT_EQ(tray->status_events, 2);
  EXPECT_EQ(channels[0]->calls, 0);  // the oldest channel went at the seventeenth subscription
  EXPECT_EQ(channels[16]->calls, 2);
}

TEST_F(ListenersTest, ListenersAreCalledInOrderAndOneThatDeclinesIsDropped) {
  std::vector<std::string> order;
  auto a = std::make_shared<RecordingListener>("a", &order);
  auto b = std::make_shared<RecordingListener>("b", &order);
  auto c = std::make_shared<RecordingListener>("c", &order);
  for (const auto& l : {a, b, c}) engine->sync_subscribe(l);
  b->stay = false;
  publish_job_status(*engine, status("j", SyncJobState::Scanning));
  publish_job_status(*engine, status("j", SyncJobState::Scanning));  // equal: nothing sent
  SyncJobStatus failed = status("j", SyncJobState::Error);
  failed.last_error = CoreError::network("Down.");
  publish_job_status(*engine, failed);
  // The state stays Error and just the message differs, which is enough to count as a change.
  failed.last_error = CoreError::network("Down twice.");
  publish_job_status(*engine, failed);
  // Scanning reaches a, b and c, and b drops out. The repeat sends nothing, then each of the two
  // errors reaches a and c: 3 + 0 + 2 + 2 = 7 calls.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "a", "c", "a", "c"}));
  EXPECT_EQ(engine->listener_count(), 2u);
  EXPECT_EQ(engine->job_status_snapshot(sample_job("j", "/f")), failed);
}

TEST_F(ListenersTest, SubscribingAnswersEveryStoredJobsStatusWithDefaultsForJobsNotYetRun) {
  auto& store = engine->store();
  StoredJob off = sample_job("off", "/b");
  off.enabled = false;
  // The callback's answer replaces the stored list, so the list passed in can be ignored.
  ASSERT_TRUE(store.write([&](std::vector<StoredJob>) {
    return std::expected<std::vector<StoredJob>, CoreError>(std::vector<StoredJob>{sample_job("on", "/a"), off});
  }));
  auto statuses = engine->sync_subscribe(std::make_shared<RecordingListener>("x"));
  ASSERT_EQ(statuses.size(), 2u);
  std::string json;
  append_status_json(json, statuses[0]);
  EXPECT_EQ(json,
            R"({"jobId":"on","state":"Idle","waitingReason":null,"lastRunStartedAt":null,"lastRunFinishedAt":null,)"
            R"("lastSuccessAt":null,"nextRunAt":null,"pending":0,"inFlight":0,"failedFiles":0,"conflicts":0,"lastError":null})");
  // Nothing was published for this job, so Disabled comes from its stored enabled flag.
  EXPECT_EQ(statuses[1].state, SyncJobState::Disabled);
}

TEST_F(ListenersTest, RunNowLeavesOneEntryAndWakesAWaitingScheduler) {
  // The ticket is taken before the request. Waiting on it afterwards still ends at once, so a
  // wake-up that comes between the two is not lost.
  const async::Notify::Ticket waiting = engine->wake_signal().ticket();
  request_sync_run_now(*engine, "j");
  async::Runtime runtime;
  auto woke = runtime.block_on(engine->wake_signal().wait(waiting));
  ASSERT_TRUE(woke.has_value());
  EXPECT_TRUE(woke->has_value());
  // This second request finds the first still untaken. They merge into one entry, so the first
  // take succeeds and the next finds nothing.
  request_sync_run_now(*engine, "j");
  EXPECT_TRUE(engine->take_run_now("j"));
  EXPECT_FALSE(engine->take_run_now("j"));
  auto first = job_run_lock(*engine, "j");
  EXPECT_EQ(first, job_run_lock(*engine, "j"));
  // Until this call the same id gives the same lock. Afterwards a new one is made, even though
  // first is still held here.
  engine->drop_run_lock("j");
  EXPECT_NE(first, job_run_lock(*engine, "j"));
}

}  // namespace
}  // namespace qv::sync
