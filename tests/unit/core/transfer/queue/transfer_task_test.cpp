// Transfer tasks against the S3 fake with engine doubles: the events of a run, conflicts and
// their answers, pause, resume and cancel during a run, whole-transfer retries and the limits.
#include <algorithm>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "core/transfer/queue/sync_transfers.h"
#include "core/transfer/queue/transfer_commands.h"
#include "platform/aws/s3/s3_object.h"
#include "queue_test_support.h"

namespace qv::transfer::queue_test {
namespace {

// Runs real transfer tasks: the requests that look for an existing object go to the S3 fake, while
// engine doubles stand in for moving the bytes. The fake is started once for the suite and reset
// before each test, and the harness with its queue, clock and engines is new each time.
class TransferTaskTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new browse::test::FakeS3(kQueueFakeConfig); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    // An assertion that fails here ends the test before its body runs, so no test goes on against
    // a server that is not there.
    ASSERT_TRUE(fake_->ok()) << "the S3 fake did not start";
    fake_->reset();
    h_ = std::make_unique<QueueHarness>(fake_->url());
    subscribe_transfers(*h_->context->queue, rec_.listener());
  }
  // The recorder is declared after the harness and would be destroyed first. Dropping the harness
  // here ends the queue while the recorder it sends to still exists.
  void TearDown() override { h_.reset(); }

  void put_object(const std::string& key, const std::string& body) {
    fake_->control("POST", "s3/objects", {{"bucket", "home"}, {"key", key}, {"body", body}});
  }
  // Asks the fake itself for the object's tag, so a test can compare it with what a task passed
  // on. A failed request or a missing object gives an empty string.
  std::string etag_of(const std::string& key) {
    auto client = h_->clients->s3_client_for_bucket("acct-q", "home", s3::ClientKind::Browse);
    aws::s3::HeadObjectRequest head;
    head.bucket = "home";
    head.key = key;
    auto got = h_->runtime.block_on(aws::s3::head_object(*client->client, std::move(head)));
    return got && *got ? (*got)->etag : std::string();
  }
  std::vector<json> conflicts(const std::string& id) {
    std::vector<json> out;
    for (const auto& e : rec_.events())
      if (e["event"] == "ConflictDetected" && e["transferId"] == id) out.push_back(e);
    return out;
  }
  // Answers for one transfer alone. The assertion leaves only this helper, so a test goes on after
  // a refused answer and fails at its next wait.
  void resolve(const std::string& id, ConflictDecision d, bool confirmed = false) {
    auto done = resolve_conflict(*h_->context, {id, d, false, std::nullopt, confirmed});
    ASSERT_TRUE(done.has_value()) << core_error_display(done.error());
  }
  // Polls in real time, up to 6000 times 10 ms, for exactly n waits on the injected clock. Tests
  // call it before they move the clock: a wait that began after the move would count from the new
  // time and not come due.
  bool wait_sleepers(std::size_t n) {
    for (int i = 0; i < 6000; ++i) {
      if (h_->clock->sleeper_count() == n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  std::size_t journals() {
    std::size_t n = 0;
    // With an error code a folder that does not exist gives an empty walk instead of an exception,
    // and so counts as no journals.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(h_->dir / "transfers", ec)) n += is_jsonl_file(e.path());
    return n;
  }

  static browse::test::FakeS3* fake_;
  std::unique_ptr<QueueHarness> h_;
  EventRecorder rec_;
};
browse::test::FakeS3* TransferTaskTest::fake_ = nullptr;

TEST_F(TransferTaskTest, DownloadRunsWithItsEventsInOrder) {
  auto v = h_->start(h_->download("docs/a.txt"));
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Completed"));
  // The list of names leaves Progress out, as the number of ticks can vary. The loop below looks
  // at those events by themselves.
  EXPECT_EQ(rec_.names(v.transfer_id), (std::vector<std::string>{"Added", "StateChanged", "StateChanged"}));
  EXPECT_EQ(rec_.states(v.transfer_id), (std::vector<std::string>{"Running", "Completed"}));
  std::vector<json> progress;
  std::size_t last_progress = 0, completed_at = 0;
  auto events = rec_.events();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i]["event"] == "Progress") {
      progress.push_back(events[i]);
      last_progress = i;
    }
    if (events[i]["event"] == "StateChanged" && events[i]["state"] == "Completed") completed_at = i;
  }
  ASSERT_GE(progress.size(), 2u) << "one at once, one at the end";
  EXPECT_EQ(progress.front()["bytesPerSec"], 0);
  // The engine double reports 3 of 4 bytes and no more, so the closing Progress says 3. The view
  // further down says 4 because Completed fills in the rest.
  EXPECT_EQ(progress.back()["bytesDone"], 3);
  EXPECT_EQ(progress.back()["bytesTotal"], 4);
  // A Progress after Completed would make a finished row look active again.
  EXPECT_LT(last_progress, completed_at);
  auto calls = h_->engines->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "download");
  EXPECT_EQ(calls[0].destination, h_->dir / "docs/a.txt");
  EXPECT_FALSE(calls[0].overwrite);
  EXPECT_EQ(h_->view(v.transfer_id)->bytes_done, 4u);
  EXPECT_EQ(journals(), 0u) << "a finished run removes its journal";
}

TEST_F(TransferTaskTest, FailedRunKeepsItsJournal) {
  // Makes the engine record an upload id in the journal. That is what a retry could resume from,
  // and so what keeps the file after the failure.
  h_->engines->record_upload_ids(true);
  h_->engines->script({CoreError::access_denied("no")});
  auto v = h_->start(QueueHarness::upload("up.bin"));
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Failed"));
  EXPECT_EQ(h_->view(v.transfer_id)->error, CoreError::access_denied("no"));
  EXPECT_EQ(journals(), 1u);
}

// A run that recorded nothing has nothing a retry could resume: no journal was ever written.
TEST_F(TransferTaskTest, FailedRunThatRecordedNothingLeavesNoJournal) {
  h_->engines->script({CoreError::access_denied("no")});
  auto v = h_->start(QueueHarness::upload("up.bin"));
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Failed"));
  EXPECT_EQ(journals(), 0u);
}

TEST_F(TransferTaskTest, UploadToAFreeKeyNeverAsks) {
  auto v = h_->start(QueueHarness::upload("free.bin"));
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Completed"));
  EXPECT_TRUE(conflicts(v.transfer_id).empty());
  // With no object there, the engine is given no tag to expect.
  EXPECT_EQ(h_->engines->calls().at(0).expected_etag, std::nullopt);
}

TEST_F(TransferTaskTest, AskedConflictsFollowTheAnswer) {
  struct Case {
    const char* name;
    ConflictDecision decision;
    bool confirmed;
    const char* final_state;
    std::optional<std::string> engine_key;  // none: the engine never runs
    bool overwrite;
  } cases[] = {
      {"skip", ConflictDecision::Skip, false, "Skipped", std::nullopt, false},
      {"rename", ConflictDecision::Rename, false, "Completed", "taken (2).txt", false},
      {"overwrite", ConflictDecision::Overwrite, true, "Completed", "taken.txt", true},
  };
  put_object("taken.txt", "hello");
  // The first free name is taken as well, so a rename has to go on to "taken (2).txt".
  put_object("taken (1).txt", "x");
  const std::string etag = etag_of("taken.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine's calls add up over the three cases, so each case counts from here.
    const auto before = h_->engines->calls().size();
    auto v = h_->start(QueueHarness::upload("taken.txt"));
    ASSERT_TRUE(rec_.wait([&](const std::vector<json>& events) {
      for (const auto& e : events)
        if (e["event"] == "ConflictDetected" && e["transferId"] == v.transfer_id) return true;
      return false;
    }));
    auto conflict = conflicts(v.transfer_id).at(0);
    EXPECT_EQ(conflict["target"], "home/taken.txt");
    // The five bytes of "hello", read from the object found on the service.
    EXPECT_EQ(conflict["existingSize"], 5);
    EXPECT_TRUE(conflict["existingModified"].is_number());
    EXPECT_EQ(h_->view(v.transfer_id)->state, TransferState::NeedsDecision);
    resolve(v.transfer_id, c.decision, c.confirmed);
    ASSERT_TRUE(rec_.wait_state(v.transfer_id, c.final_state));
    auto calls = h_->engines->calls();
    // Skip ends the row without the engine, so there is no call to look at.
    if (!c.engine_key) {
      EXPECT_EQ(calls.size(), before);
      continue;
    }
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_EQ(calls.back().key, *c.engine_key);
    EXPECT_EQ(calls.back().overwrite, c.overwrite);
    // An overwrite carries the tag of the object the user was asked about, so the engine can tell
    // if another version has taken its place. A rename writes to a free name and carries none.
    EXPECT_EQ(calls.back().expected_etag, c.overwrite ? std::optional(etag) : std::nullopt);
    EXPECT_EQ(h_->view(v.transfer_id)->key, *c.engine_key) << "the row shows the name it was written under";
    // Listeners learn the new name before the row ends, and only a renamed row is announced.
    std::vector<std::string> announced;
    for (const auto& e : rec_.events())
      if (e["event"] == "Retargeted" && e["transfer"]["transferId"] == v.transfer_id)
        announced.push_back(e["transfer"]["key"].get<std::string>());
    const auto names = rec_.names(v.transfer_id);
    if (c.decision == ConflictDecision::Rename) {
      EXPECT_EQ(announced, std::vector<std::string>{*c.engine_key});
      const auto at = std::find(names.begin(), names.end(), "Retargeted");
      // If no Retargeted were found, the position would be the size of the list and the comparison
      // would fail too.
      EXPECT_LT(at - names.begin() + 1, static_cast<std::ptrdiff_t>(names.size())) << "announced before the row ends";
    } else {
      EXPECT_TRUE(announced.empty());
    }
  }
}

TEST_F(TransferTaskTest, OverwritePolicyWithoutConfirmationAsksInstead) {
  put_object("keep.txt", "abc");
  // The last argument says whether the user confirmed the overwrite. Without that the policy alone
  // does not replace an object, and the task asks.
  auto v = h_->start(QueueHarness::upload("keep.txt", "acct-q", ConflictPolicy::Overwrite, false));
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "NeedsDecision"));
  // A transfer waiting for an answer can be cancelled. It ends without reaching the engine, so the
  // first call in the list below belongs to the confirmed upload.
  ASSERT_TRUE(cancel_transfer(*h_->context, v.transfer_id).has_value());
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Cancelled"));
  EXPECT_EQ(h_->view(v.transfer_id)->error, transfer_cancelled_error());
  EXPECT_TRUE(h_->engines->calls().empty());

  auto confirmed = h_->start(QueueHarness::upload("keep.txt", "acct-q", ConflictPolicy::Overwrite, true));
  ASSERT_TRUE(rec_.wait_state(confirmed.transfer_id, "Completed"));
  EXPECT_TRUE(conflicts(confirmed.transfer_id).empty());
  EXPECT_TRUE(h_->engines->calls().at(0).overwrite);
}

TEST_F(TransferTaskTest, SkipAndRenamePoliciesDecideWithoutAsking) {
  put_object("p.txt", "abc");
  auto skipped = h_->start(QueueHarness::upload("p.txt", "acct-q", ConflictPolicy::Skip));
  auto renamed = h_->start(QueueHarness::upload("p.txt", "acct-q", ConflictPolicy::Rename));
  ASSERT_TRUE(rec_.wait_state(skipped.transfer_id, "Skipped"));
  ASSERT_TRUE(rec_.wait_state(renamed.transfer_id, "Completed"));
  // A skipped upload does not show Running: the policy is applied before the run begins.
  EXPECT_EQ(rec_.states(skipped.transfer_id), (std::vector<std::string>{"Skipped"}));
  // One call for two transfers, as only the renamed one reached the engine.
  ASSERT_EQ(h_->engines->calls().size(), 1u);
  EXPECT_EQ(h_->engines->calls()[0].key, "p (1).txt");
}

TEST_F(TransferTaskTest, RetryOfADownloadRefusedAtRunTimeRunsItAgain) {
  // A link in the destination refused the run; the row's file is its own, not the chosen folder.
  h_->engines->script({CoreError::path_rejected("sub", PathRejectedReason::OutsideGrant, "A link.")});
  auto a = h_->add(h_->download("sub/f.bin"));
  // The row is added and its task started separately. The error is of the same kind as for a key
  // that cannot be saved, but the target's file is not its folder, so the retry starts a task.
  h_->spawn(a);
  ASSERT_TRUE(rec_.wait_state(a.transfer_id, "Failed"));
  ASSERT_TRUE(retry_transfer(h_->context, a.transfer_id, h_->runtime.executor()).has_value());
  ASSERT_TRUE(rec_.wait_state(a.transfer_id, "Completed"));
  ASSERT_EQ(h_->engines->calls().size(), 2u);
  EXPECT_EQ(h_->engines->calls()[1].kind, "download");
}

TEST_F(TransferTaskTest, TwoDownloadsToOnePathWriteItOnceAndTheOtherMeetsItsPolicy) {
  // Both rows hold their claim before either task looks at the destination, as when one enqueue
  // adds them together. The first claimant writes; the second finds the path taken.
  h_->engines->hold(true);
  auto a = h_->add(h_->download("same.txt"));
  auto b = h_->add(h_->download("same.txt"));
  h_->spawn(a);
  // The second task starts once the first is in its engine, which fixes the order of the two calls
  // checked at the end.
  ASSERT_TRUE(h_->engines->wait_for([&] { return h_->engines->running() == 1; }));
  h_->spawn(b);
  ASSERT_TRUE(rec_.wait([&](const std::vector<json>& events) {
    for (const auto& e : events)
      if (e["event"] == "ConflictDetected" && e["transferId"] == b.transfer_id) return true;
    return false;
  }));
  EXPECT_TRUE(conflicts(a.transfer_id).empty());
  auto conflict = conflicts(b.transfer_id).at(0);
  EXPECT_EQ(conflict["target"], (h_->dir / "same.txt").string());
  // No file exists at the path yet, so there is no size or date to show. The conflict comes from
  // the other row's claim alone.
  EXPECT_TRUE(conflict["existingSize"].is_null());
  EXPECT_TRUE(conflict["existingModified"].is_null());
  // Answered while the first download is still held, so the new name is chosen with "same.txt"
  // claimed and not yet written.
  resolve(b.transfer_id, ConflictDecision::Rename);
  h_->engines->release();
  ASSERT_TRUE(rec_.wait_state(a.transfer_id, "Completed"));
  ASSERT_TRUE(rec_.wait_state(b.transfer_id, "Completed"));
  ASSERT_EQ(h_->engines->calls().size(), 2u);
  EXPECT_EQ(h_->engines->calls().at(0).destination, h_->dir / "same.txt");
  EXPECT_EQ(h_->engines->calls().at(1).destination, h_->dir / "same (1).txt");
  EXPECT_EQ(h_->view(b.transfer_id)->local_path, (h_->dir / "same (1).txt").string());
}

TEST_F(TransferTaskTest, WaitingForAnAnswerGivesTheSlotBack) {
  // With a single permit, a transfer that kept it while waiting for the user would block the whole
  // queue.
  h_->context->limit = std::make_shared<TransferLimit>(1);
  put_object("busy.txt", "abc");
  auto asking = h_->start(QueueHarness::upload("busy.txt"));
  ASSERT_TRUE(rec_.wait_state(asking.transfer_id, "NeedsDecision"));
  // Set after the first upload has stopped to ask, so the other one takes the permit and stays in
  // its engine.
  h_->engines->hold(true);
  auto other = h_->start(QueueHarness::upload("other.txt"));
  ASSERT_TRUE(rec_.wait_state(other.transfer_id, "Running")) << "the one permit went to the other transfer";
  resolve(asking.transfer_id, ConflictDecision::Overwrite, true);
  ASSERT_TRUE(h_->engines->wait_for([&] { return h_->engines->running() == 1; }));
  EXPECT_EQ(h_->engines->calls().size(), 1u) << "the answered transfer waits for the permit";
  // The answer is recorded, but the row keeps showing NeedsDecision until its task has the permit
  // again.
  EXPECT_EQ(h_->view(asking.transfer_id)->state, TransferState::NeedsDecision);
  h_->engines->release();
  ASSERT_TRUE(rec_.wait_state(other.transfer_id, "Completed"));
  ASSERT_TRUE(rec_.wait_state(asking.transfer_id, "Completed"));
  // The two runs did not overlap at any time, so the permit was handed on and not doubled.
  EXPECT_EQ(h_->engines->most_running(), 1);
}

TEST_F(TransferTaskTest, PauseParksTheEngineUntilResume) {
  h_->engines->hold(true);
  auto v = h_->start(QueueHarness::upload("slow.bin"));
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Running"));
  ASSERT_TRUE(pause_transfer(*h_->context, v.transfer_id).has_value());
  EXPECT_EQ(h_->view(v.transfer_id)->state, TransferState::Paused);
  // A pause does not stop the engine at once. Let go, it runs on to its next checkpoint and waits
  // there, which is why it still counts as running.
  h_->engines->release();
  ASSERT_TRUE(h_->engines->wait_for([&] { return h_->engines->checkpoints_entered() == 1; }));
  EXPECT_EQ(h_->engines->running(), 1) << "parked at its checkpoint";
  EXPECT_EQ(h_->view(v.transfer_id)->state, TransferState::Paused);
  ASSERT_TRUE(resume_transfer(*h_->context, v.transfer_id).has_value());
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Completed"));
  // The pause and the resume each send their state once, and the task does not repeat them when
  // the engine parks and goes on.
  EXPECT_EQ(rec_.states(v.transfer_id), (std::vector<std::string>{"Running", "Paused", "Running", "Completed"}));
}

// Ticks follow the injected clock: one before the engine, one per 200 ms, none after the closing
// one, and the reporter leaves the clock at the first tick that finds no run.
TEST_F(TransferTaskTest, ProgressTicksEvery200MsAndNeverAfterTheClosingOne) {
  h_->engines->hold(true);
  auto v = h_->start(QueueHarness::upload("ticks.bin"));
  auto progress = [&] {
    std::vector<json> out;
    for (const auto& e : rec_.events())
      if (e["event"] == "Progress" && e["transferId"] == v.transfer_id) out.push_back(e);
    return out;
  };
  // The order matters: the engine has to be in its run and the reporter asleep before the clock
  // moves, or the 200 ms would not be measured from the first tick.
  ASSERT_TRUE(h_->engines->wait_for([&] { return h_->engines->running() == 1; }));
  ASSERT_TRUE(wait_sleepers(1)) << "the reporter waits on the clock";
  ASSERT_EQ(progress().size(), 1u);
  EXPECT_EQ(progress()[0]["bytesDone"], 0) << "sent before the engine moved a byte";
  // 199 ms and then 1 ms: the tick must come at 200 ms and not before.
  h_->clock->advance(199ms);
  EXPECT_EQ(h_->clock->sleeper_count(), 1u) << "not due before 200 ms";
  h_->clock->advance(1ms);
  ASSERT_TRUE(rec_.wait([&](const std::vector<json>& events) {
    return std::count_if(events.begin(), events.end(), [&](const json& e) {
             return e["event"] == "Progress" && e["transferId"] == v.transfer_id;
           }) == 2;
  }));
  EXPECT_EQ(progress()[1]["bytesDone"], 3);
  // The next tick must be waiting before the engine is let go, so that the move of the clock below
  // finds the reporter asleep and wakes it.
  ASSERT_TRUE(wait_sleepers(1)) << "waiting for the next tick";
  h_->engines->release();
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Completed"));
  // The closing Progress was sent when the run ended. This tick finds no run, sends nothing and
  // leaves the clock empty.
  h_->clock->advance(200ms);
  ASSERT_TRUE(wait_sleepers(0)) << "the reporter stopped at the tick after the run";
  // More time passes with nobody waiting, so a tick sent by mistake would show in the count below.
  h_->clock->advance(1s);
  auto events = rec_.events();
  std::size_t last_progress = 0, completed_at = 0, ticks = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Some events carry the id inside the transfer and have none at the top. The default keeps
    // those from throwing.
    if (events[i].value("transferId", "") != v.transfer_id) continue;
    if (events[i]["event"] == "Progress") last_progress = i, ++ticks;
    if (events[i]["event"] == "StateChanged" && events[i]["state"] == "Completed") completed_at = i;
  }
  EXPECT_EQ(ticks, 3u) << "the first, one tick and the closing one";
  EXPECT_LT(last_progress, completed_at);
  EXPECT_EQ(progress().back()["bytesDone"], 3);
}

// Every run in its engine is ticked by the queue's one reporter: a single timer, a Progress for
// each run at each tick, and the reporter stays until the last run has ended.
TEST_F(TransferTaskTest, RunsInTheirEnginesShareOneProgressReporter) {
  h_->engines->hold(true);
  auto a = h_->start(QueueHarness::upload("first.bin"));
  auto b = h_->start(QueueHarness::upload("second.bin"));
  // Works on the list it is given and not on the recorder, so it can also be used inside a wait,
  // which hands its condition the events.
  auto ticks_in = [](const std::vector<json>& events, const std::string& id) {
    return std::count_if(events.begin(), events.end(),
                         [&](const json& e) { return e["event"] == "Progress" && e["transferId"] == id; });
  };
  auto ticks = [&](const std::string& id) { return ticks_in(rec_.events(), id); };
  // Both runs are in their engines and have sent their first Progress before the clock moves, so
  // one step of 200 ms takes each count from 1 to 2.
  ASSERT_TRUE(h_->engines->wait_for([&] { return h_->engines->running() == 2; }));
  ASSERT_TRUE(wait_sleepers(1));
  EXPECT_EQ(ticks(a.transfer_id), 1);
  EXPECT_EQ(ticks(b.transfer_id), 1);
  h_->clock->advance(200ms);
  ASSERT_TRUE(rec_.wait([&](const std::vector<json>& events) {
    return ticks_in(events, a.transfer_id) == 2 && ticks_in(events, b.transfer_id) == 2;
  }));
  ASSERT_TRUE(wait_sleepers(1));
  EXPECT_EQ(h_->clock->sleeper_count(), 1u) << "one timer for both runs";
  h_->engines->release();
  ASSERT_TRUE(rec_.wait_state(a.transfer_id, "Completed"));
  ASSERT_TRUE(rec_.wait_state(b.transfer_id, "Completed"));
  // The closing Progress has made it 3 for each run. This tick must add none.
  h_->clock->advance(200ms);
  ASSERT_TRUE(wait_sleepers(0)) << "no run left to tick";
  EXPECT_EQ(ticks(a.transfer_id), 3) << "the first, one tick and the closing one";
  EXPECT_EQ(ticks(b.transfer_id), 3);

  // A run after the reporter stopped starts it again.
  h_->engines->hold(true);
  auto c = h_->start(QueueHarness::upload("third.bin"));
  ASSERT_TRUE(h_->engines->wait_for([&] { return h_->engines->running() == 1; }));
  // The reporter left the clock when the last run ended, so a wait here means that the new run
  // started it again.
  ASSERT_TRUE(wait_sleepers(1));
  h_->clock->advance(200ms);
  ASSERT_TRUE(rec_.wait([&](const std::vector<json>& events) { return ticks_in(events, c.transfer_id) == 2; }));
  h_->engines->release();
  ASSERT_TRUE(rec_.wait_state(c.transfer_id, "Completed"));
}

TEST_F(TransferTaskTest, PausedBeforeItsRunStartsPaused) {
  h_->engines->hold(true);
  // Added without a task, so the pause reaches a row that nothing runs yet. The task is started by
  // hand below.
  auto v = h_->add(QueueHarness::upload("later.bin"));
  ASSERT_TRUE(pause_transfer(*h_->context, v.transfer_id).has_value());
  auto client = h_->clients->s3_client_for_bucket("acct-q", "home", s3::ClientKind::Transfer);
  spawn_transfer_task(h_->context, v.transfer_id, *client, h_->runtime.executor());
  // The 2 asks for the second Paused: the first comes from the command and the second from the
  // task, which announces Paused where it would otherwise say Running.
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Paused", 2));
  EXPECT_EQ(rec_.states(v.transfer_id), (std::vector<std::string>{"Paused", "Paused"}));
  h_->engines->release();
  // The engine is entered in spite of the pause and parks at its first checkpoint, from where the
  // resume lets it finish.
  ASSERT_TRUE(h_->engines->wait_for([&] { return h_->engines->checkpoints_entered() == 1; }));
  ASSERT_TRUE(resume_transfer(*h_->context, v.transfer_id).has_value());
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Completed"));
}

TEST_F(TransferTaskTest, CancelDuringARunEndsItCancelled) {
  h_->engines->record_upload_ids(true);
  h_->engines->hold(true);
  auto v = h_->start(QueueHarness::upload("gone.bin"));
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Running"));
  ASSERT_TRUE(cancel_transfer(*h_->context, v.transfer_id).has_value());
  // The engine is held, so it notices the cancel only when it is let go and reaches a checkpoint.
  h_->engines->release();
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Cancelled"));
  EXPECT_EQ(h_->view(v.transfer_id)->error, transfer_cancelled_error());
  EXPECT_EQ(journals(), 1u) << "a cancelled run keeps its journal for a retry";

  // Retry runs it again from the start, with a fresh control.
  ASSERT_TRUE(retry_transfer(h_->context, v.transfer_id, h_->runtime.executor()).has_value());
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Completed"));
  EXPECT_EQ(rec_.states(v.transfer_id),
            (std::vector<std::string>{"Running", "Cancelled", "Queued", "Running", "Completed"}));
  EXPECT_EQ(h_->engines->calls().size(), 2u);
}

TEST_F(TransferTaskTest, ThrottledRunsTwiceMoreAfterGrowingWaits) {
  // Three failures for three runs. Were there a fourth run, it would find no scripted error and
  // complete.
  h_->engines->script({CoreError::throttled(std::nullopt, "slow down"), CoreError::throttled(std::nullopt, "slow down"),
                       CoreError::throttled(std::nullopt, "slow down")});
  auto v = h_->start(QueueHarness::upload("busy.bin"));
  for (auto wait : {500ms, 1000ms}) {
    ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Retrying", wait == 500ms ? 1 : 2));
    // Both waits must be on the clock before it moves. The reporter is there in the second round
    // too, since the new run started it again.
    ASSERT_TRUE(wait_sleepers(2)) << "the retry wait, and the progress reporter until its next tick";
    // At least the base wait, and below twice it whatever the jitter.
    h_->clock->advance(wait - 1ms);
    ASSERT_TRUE(wait_sleepers(1)) << "the reporter's tick found no run and it stopped";
    EXPECT_EQ(h_->engines->calls().size(), wait == 500ms ? 1u : 2u) << "still waiting just before " << wait.count() << " ms";
    // In the first round 499 ms and 500 ms make 999, past a wait that lies between 500 and just
    // under 1000. In the second, 999 ms and 1000 ms make 1999, for a wait between 1000 and just
    // under 2000.
    h_->clock->advance(wait);
  }
  // The third failure is final, with no further wait.
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Failed")) << testing::PrintToString(rec_.states(v.transfer_id));
  EXPECT_EQ(rec_.states(v.transfer_id),
            (std::vector<std::string>{"Running", "Retrying", "Running", "Retrying", "Running", "Failed"}));
  EXPECT_EQ(h_->view(v.transfer_id)->error->kind(), CoreErrorKind::Throttled);
  EXPECT_EQ(h_->engines->calls().size(), 3u);
}

// A request waiting between its attempts shows on the row as Retrying with what it waits out,
// the service's wait no longer than the one taken; Running again once it is sent again.
TEST_F(TransferTaskTest, ARequestWaitingOnAThrottlingServiceShowsTheRowRetrying) {
  // The service asks for a wait of 10^12 ms, far beyond what a request will sit out. The row has
  // to show the wait really taken, between 10 and 11 seconds.
  h_->engines->script_request({CoreError::throttled(1'000'000'000'000, "slow down"), CoreError::network("reset")},
                              h_->clock);
  auto v = h_->start(QueueHarness::upload("throttled.bin"));
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Retrying"));
  auto shown = h_->view(v.transfer_id);
  ASSERT_TRUE(shown && shown->error);
  const auto* throttled = shown->error->get_if<errors::Throttled>();
  ASSERT_NE(throttled, nullptr) << core_error_display(*shown->error);
  ASSERT_TRUE(throttled->retry_after_ms.has_value());
  EXPECT_GE(*throttled->retry_after_ms, 10'000u);  // half the 20 s cap, plus a jitter below a second
  EXPECT_LE(*throttled->retry_after_ms, 11'000u);
  ASSERT_TRUE(wait_sleepers(2)) << "the request's wait, and the progress reporter until its next tick";
  // Eleven seconds is the longest this wait can be. The reporter's tick comes due in the same
  // step.
  h_->clock->advance(11s);
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Retrying", 2));
  // The row's error follows the latest attempt, so the network error has replaced the throttling
  // one.
  EXPECT_EQ(h_->view(v.transfer_id)->error->kind(), CoreErrorKind::Network);
  ASSERT_TRUE(wait_sleepers(2)) << "the request's wait, and the progress reporter until its next tick";
  h_->clock->advance(3s);
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Completed")) << testing::PrintToString(rec_.states(v.transfer_id));
  EXPECT_EQ(rec_.states(v.transfer_id),
            (std::vector<std::string>{"Running", "Retrying", "Running", "Retrying", "Running", "Completed"}));
  // Waits between attempts happen inside one engine call. A retry of the whole transfer would have
  // made a second one.
  EXPECT_EQ(h_->engines->calls().size(), 1u) << "one run: the waits were the request's own";
}

TEST_F(TransferTaskTest, CancelWhileRetryingEndsAtTheCheckpointAfterTheWait) {
  h_->engines->script({CoreError::network("reset")});
  auto v = h_->start(QueueHarness::upload("net.bin"));
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Retrying"));
  ASSERT_TRUE(wait_sleepers(2)) << "the retry wait, and the progress reporter until its next tick";
  ASSERT_TRUE(cancel_transfer(*h_->context, v.transfer_id).has_value());
  // The cancel only marks the transfer, and the task sleeps on until its time is up.
  EXPECT_EQ(h_->clock->sleeper_count(), 2u) << "the wait is not cut short";
  // A first wait is shorter than one second, so this step ends it. The task then sees the cancel
  // before it starts a second run, and the engine's count stays at 1.
  h_->clock->advance(1s);
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Cancelled"));
  EXPECT_EQ(h_->view(v.transfer_id)->error, transfer_cancelled_error());
  EXPECT_EQ(h_->engines->calls().size(), 1u);
}

TEST_F(TransferTaskTest, RetryWhoseAccountWentAwayFails) {
  h_->engines->script({CoreError::network("reset")});
  auto v = h_->start(QueueHarness::upload("net.bin", "acct-r"));
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Retrying"));
  // The task must be asleep before its account goes, so that the missing client is met after the
  // wait and not in the first run.
  ASSERT_TRUE(wait_sleepers(2)) << "the retry wait, and the progress reporter until its next tick";
  // The account is removed: the cache forgets its clients and the resolver no longer knows it.
  h_->clients->forget_account_clients("acct-r");
  auto fresh = std::make_shared<browse::test::TestDirectory>();
  auto clients = std::make_shared<s3::S3Clients>(fresh);
  clients->attach_runtime(h_->runtime.executor());
  // Replaces the clients in the shared context. The task has to ask the context again after its
  // wait: one that held on to its first client would run and complete.
  h_->context->clients = clients;
  h_->clock->advance(1s);
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Failed"));
  EXPECT_EQ(h_->view(v.transfer_id)->error->kind(), CoreErrorKind::UnknownAccountContext);
}

TEST_F(TransferTaskTest, EightAtOnceFourPerAccountSyncIncluded) {
  h_->engines->hold(true);
  std::vector<std::string> ids;
  // Five uploads for each of two accounts, in turn. The limits let in four for each account, eight
  // together, so one of each is left waiting.
  for (int i = 0; i < 5; ++i) {
    ids.push_back(h_->start(QueueHarness::upload("q" + std::to_string(i), "acct-q")).transfer_id);
    ids.push_back(h_->start(QueueHarness::upload("r" + std::to_string(i), "acct-r")).transfer_id);
  }
  ASSERT_TRUE(h_->engines->wait_for([&] { return h_->engines->running() == 8; }));
  // Set after the result is stored, so once it reads true the result can be read from the test's
  // thread.
  std::atomic<bool> sync_done{false};
  std::optional<std::expected<SyncUploadOutcome, CoreError>> sync_result;
  SyncUploadRequest sync;
  sync.client = *h_->clients->s3_client_for_bucket("acct-q", "home", s3::ClientKind::Transfer);
  sync.bucket = "home";
  sync.key = "sync.bin";
  sync.local_path = "/src/sync.bin";
  sync.size = 4;
  boost::asio::co_spawn(
      h_->runtime.executor(),
      [&, ctx = h_->context, request = std::move(sync)]() mutable -> boost::asio::awaitable<void> {
        sync_result = co_await run_sync_upload(ctx, std::move(request));
        sync_done = true;
        // The wait below looks at its condition again when the engines change. The sync's end is
        // no such change, so it has to wake the wait itself.
        h_->engines->poke();
      },
      boost::asio::detached);
  EXPECT_EQ(account_transfer_semaphore(h_->context->account_limits, "acct-q")->available_permits(), 0u);
  EXPECT_EQ(account_transfer_semaphore(h_->context->account_limits, "acct-r")->available_permits(), 0u);
  // No permit is left for the queue as a whole or for either account, so the sync upload has to
  // wait like the others.
  EXPECT_EQ(h_->context->limit->permits().available_permits(), 0u);
  h_->engines->release();
  for (const auto& id : ids) ASSERT_TRUE(rec_.wait_state(id, "Completed"));
  ASSERT_TRUE(h_->engines->wait_for([&] { return sync_done.load(); }));
  ASSERT_TRUE(sync_result->has_value());
  EXPECT_EQ((*sync_result)->size, 4u);
  // Ten queued uploads and the sync upload. The highest numbers below still are 8 and 4, so the
  // sync took a permit of the same limits and did not run beside them.
  EXPECT_EQ(h_->engines->calls().size(), 11u);
  EXPECT_EQ(h_->engines->most_running(), 8);
  EXPECT_EQ(h_->engines->most_running("acct-q"), 4);
  EXPECT_EQ(h_->engines->most_running("acct-r"), 4);
  EXPECT_EQ(rec_.names("sync"), std::vector<std::string>{}) << "sync transfers send no events";
}

TEST_F(TransferTaskTest, SyncEntriesRefuseTheWrongSide) {
  SyncUploadRequest up;
  // An upload writes to the service and so can replace a remote version, not a local file. The
  // download below has it the other way round.
  up.replaces = ReplaceLocalFile{};
  up.client = *h_->clients->s3_client_for_bucket("acct-q", "home", s3::ClientKind::Transfer);
  auto u = h_->runtime.block_on(run_sync_upload(h_->context, std::move(up)));
  SyncDownloadRequest down;
  down.replaces = ReplaceRemoteVersion{"\"e\""};
  down.client = *h_->clients->s3_client_for_bucket("acct-q", "home", s3::ClientKind::Transfer);
  auto d = h_->runtime.block_on(run_sync_download(h_->context, std::move(down)));
  const auto wrong = CoreError::internal("Sync described the wrong side of a transfer.");
  EXPECT_EQ(u->error(), wrong);
  EXPECT_EQ(d->error(), wrong);
  // Both are refused before an engine is called, so nothing is written on either side.
  EXPECT_TRUE(h_->engines->calls().empty());
}

}  // namespace
}  // namespace qv::transfer::queue_test
