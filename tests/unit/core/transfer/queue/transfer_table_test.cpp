// The table itself: ids, Added and Removed, claims, the trim, setters, listeners and the
// control commands on rows that no task runs.
#include <future>
#include <set>
#include <regex>
#include <thread>

#include "core/transfer/queue/destination_check.h"
#include "core/transfer/queue/transfer_commands.h"
#include "queue_test_support.h"

namespace qv::transfer::queue_test {
namespace {

// Drives the table through its functions with no task behind the rows, so a state changes only
// when a test or a command changes it. The recorder subscribes in SetUp, before a row exists, and
// so hears a test's events from the first Added on.
class TransferTableTest : public ::testing::Test {
 protected:
  void SetUp() override { subscribe_transfers(*h_.context->queue, rec_.listener()); }
  // Ends a row the way a task would, but with no error, even for Failed. Tests that look at the
  // error call set_transfer_state or fail_transfer themselves.
  void finish(const std::string& id, TransferState state = TransferState::Completed) {
    set_transfer_state(*h_.context->queue, id, state, std::nullopt);
  }
  std::uint64_t claims(const std::string& key) { return endpoint_claims(*h_.context->queue, key); }
  QueueHarness h_{""};
  EventRecorder rec_;
};

TEST_F(TransferTableTest, IdsCountFromZeroAndAddedCarriesTheView) {
  auto first = h_.add(QueueHarness::upload("a"));
  auto second = h_.add(QueueHarness::upload("b"));
  // The middle number is the time and differs from run to run, so only its form is checked. The
  // last number is the table's serial, 0 and then 1.
  EXPECT_TRUE(std::regex_match(first.transfer_id, std::regex("trf-[0-9]+-0"))) << first.transfer_id;
  EXPECT_TRUE(std::regex_match(second.transfer_id, std::regex("trf-[0-9]+-1"))) << second.transfer_id;
  EXPECT_EQ(first.state, TransferState::Queued);
  EXPECT_EQ(first.bytes_total, 4u);
  EXPECT_EQ(first.local_path, "/src/a");
  EXPECT_FALSE(first.destination.has_value());
  auto events = rec_.events();
  ASSERT_EQ(events.size(), 2u);
  // The event is compared with the view that the add returned, so a listener and the caller learn
  // the same row.
  EXPECT_EQ(events[0], json::parse("{\"event\":\"Added\",\"transfer\":" + transfer_view_json(first) + "}"));

  NewTransfer copy;
  copy.direction = TransferDirection::Copy;
  copy.account_context_id = "acct-q";
  copy.bucket = "home";
  copy.key = "src";
  copy.local_path = "/ignored";
  copy.target = CopyOrMoveTarget{{"acct-r", "other", "dst"}, 9, false, TransferRoute::ServerSide};
  auto c = h_.add(copy);
  // The path given with a copy is dropped, since a copy has no local file to show.
  EXPECT_EQ(c.local_path, "");
  EXPECT_EQ(c.destination, (TransferDestination{"acct-r", "other", "dst"}));
  EXPECT_EQ(c.route, TransferRoute::ServerSide);
  // The claim is on the place written to, acct-r/other/dst, and not on the source key.
  EXPECT_EQ(claims("s3:acct-r/other/dst"), 1u);
}

// A claim says which row may write to an endpoint. Several rows can hold one, and the oldest row
// that is not finished is the one that writes. The test follows two downloads to one path from 2
// claims to 0.
TEST_F(TransferTableTest, ClaimsAreSharedAndGoWithTheFinishedRow) {
  auto a = h_.add(h_.download("same"));
  auto b = h_.add(h_.download("same"));
  const std::string key = "fs:" + (h_.dir / "same").string();
  EXPECT_EQ(claims(key), 2u);
  EXPECT_FALSE(endpoint_taken(*h_.context->queue, key, a.transfer_id)) << "the first claimant writes";
  EXPECT_TRUE(endpoint_taken(*h_.context->queue, key, b.transfer_id));
  // An id with no claim of its own finds the endpoint taken as long as an unfinished row claims
  // it.
  EXPECT_TRUE(endpoint_taken(*h_.context->queue, key, "trf-without-a-claim"));
  finish(a.transfer_id);
  EXPECT_EQ(claims(key), 2u) << "a finished row keeps its claim while it is shown";
  // With a finished, b is the first claimant still to write, although the count is still 2.
  EXPECT_FALSE(endpoint_taken(*h_.context->queue, key, b.transfer_id)) << "but it takes nothing any more";
  EXPECT_TRUE(endpoint_taken(*h_.context->queue, key, "trf-without-a-claim"));
  // Removing a's row is what gives up its claim: 2 becomes 1.
  clear_finished_transfers(*h_.context);
  EXPECT_EQ(claims(key), 1u);
  EXPECT_FALSE(endpoint_taken(*h_.context->queue, key, b.transfer_id));
  finish(b.transfer_id, TransferState::Failed);
  clear_finished_transfers(*h_.context);
  EXPECT_EQ(claims(key), 0u);
}

TEST_F(TransferTableTest, TrimAtTheThresholdRemovesFinishedRowsFirst) {
  // The trim looks at the number of rows held before the add: with 4 held and a threshold of 4 it
  // runs, with 3 it does not.
  h_.context->finished_threshold = 4;
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(h_.add(QueueHarness::upload("k" + std::to_string(i))).transfer_id);
  // Finished in the order 3, 1 but removed in the order 1, 3. Skipped and Cancelled count as
  // finished just as Completed does.
  finish(ids[3], TransferState::Skipped);
  finish(ids[1], TransferState::Cancelled);
  // Four rows held: the finished ones go before the new one is announced.
  auto fifth = h_.add(QueueHarness::upload("k4"));
  // Four rows less two finished ones, plus the new one.
  EXPECT_EQ(h_.context->queue->size(), 3u);
  auto events = rec_.events();
  // Stops the test before end() - 3 could step in front of the first event.
  ASSERT_GE(events.size(), 3u);
  const auto tail = std::vector<json>(events.end() - 3, events.end());
  EXPECT_EQ(tail[0], json::parse(R"({"event":"Removed","transferId":")" + ids[1] + "\"}"));
  EXPECT_EQ(tail[1], json::parse(R"({"event":"Removed","transferId":")" + ids[3] + "\"}"));
  EXPECT_EQ(tail[2]["event"], "Added");
  EXPECT_EQ(tail[2]["transfer"]["transferId"], fifth.transfer_id);
  // None finished: the table grows past the threshold and nothing is removed.
  auto sixth = h_.add(QueueHarness::upload("k5"));
  auto seventh = h_.add(QueueHarness::upload("k6"));
  // The sixth add finds 3 rows, below the threshold. The seventh finds 4, but none of them is
  // finished, so the table grows to 5 and each add sends just its Added.
  EXPECT_EQ(h_.context->queue->size(), 5u);
  EXPECT_EQ(rec_.events().size(), events.size() + 2);
  // Subscribing returns the rows held at that moment, oldest first, which shows what the trim left
  // and in what order.
  auto snapshot = subscribe_transfers(*h_.context->queue, EventRecorder().listener());
  std::vector<std::string> order;
  for (const auto& v : snapshot) order.push_back(v.transfer_id);
  EXPECT_EQ(order, (std::vector<std::string>{ids[0], ids[2], fifth.transfer_id, sixth.transfer_id,
                                             seventh.transfer_id}));
}

// The trim at the threshold trusts the table's count of finished rows instead of walking it:
// after every kind of change the count matches the rows.
TEST_F(TransferTableTest, FinishedCountFollowsEveryChangeOfState) {
  TransferQueue& queue = *h_.context->queue;
  // Collects the serials of the finished rows by walking the table and compares them with the kept
  // set, so a wrong serial fails as well as a wrong count. It takes the queue's mutex and so must
  // not be called with that mutex held.
  auto expect_count = [&](const char* step) {
    std::lock_guard lock(queue.mutex);
    std::set<std::uint64_t> rows;
    for (const auto& [serial, row] : queue.rows)
      if (is_finished(row.state)) rows.insert(serial);
    EXPECT_EQ(queue.finished, rows) << step;
  };
  auto a = h_.add(QueueHarness::upload("a"));
  auto b = h_.add(QueueHarness::upload("b", "acct-gone"));
  auto c = h_.add(QueueHarness::upload("c"));
  expect_count("queued");
  // Neither Paused nor the state after a resume is a finished one, so the set stays empty.
  ASSERT_TRUE(pause_transfer(*h_.context, a.transfer_id).has_value());
  ASSERT_TRUE(resume_transfer(*h_.context, a.transfer_id).has_value());
  expect_count("paused and resumed");
  finish(a.transfer_id);
  // From one finished state to another: the row must stay listed, and once.
  finish(a.transfer_id, TransferState::Failed);
  finish(b.transfer_id, TransferState::Cancelled);
  expect_count("finished, one of them twice");
  ASSERT_TRUE(pause_transfer(*h_.context, a.transfer_id).has_value());
  expect_count("pause of a finished row");
  // b's account is gone: the retry queues it and fails it again.
  EXPECT_FALSE(retry_transfer(h_.context, b.transfer_id, h_.runtime.executor()).has_value());
  expect_count("retry that fails again");
  finish(c.transfer_id, TransferState::Skipped);
  // Going back to Queued takes c out of the set. If it stayed there, the next trim would remove a
  // row that still has work to do.
  set_transfer_state(queue, c.transfer_id, TransferState::Queued, std::nullopt);
  expect_count("finished row queued again");
  clear_finished_transfers(*h_.context);
  expect_count("cleared");
  // The clear removes a and b, and c remains because it is queued again.
  EXPECT_EQ(queue.size(), 1u);

  // At the threshold with no finished row left the table grows; one finished row is trimmed.
  h_.context->finished_threshold = 1;
  h_.add(QueueHarness::upload("d"));
  EXPECT_EQ(queue.size(), 2u);
  finish(c.transfer_id);
  h_.add(QueueHarness::upload("e"));
  EXPECT_EQ(queue.size(), 2u);
  expect_count("trimmed at the threshold");
}

// The finished rows are listed apart from the table, oldest first: rows that finish out of
// order, twice, or are queued again and finish later go by their age alone.
TEST_F(TransferTableTest, TheTrimTakesTheFinishedRowsOldestFirstWhateverOrderTheyFinishedIn) {
  TransferQueue& queue = *h_.context->queue;
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(h_.add(QueueHarness::upload("k" + std::to_string(i))).transfer_id);
  // The rows finish in the order 10, 3, 9, 3, 7, 5, 7, and row 7 is queued in between. The trim
  // has to take 3, 5, 7, 9, 10. A list kept in order of finishing would give another order, or
  // name 3 and 7 twice.
  finish(ids[10]);
  finish(ids[3], TransferState::Failed);
  finish(ids[9], TransferState::Cancelled);
  finish(ids[3]);
  finish(ids[7], TransferState::Skipped);
  set_transfer_state(queue, ids[7], TransferState::Queued, std::nullopt);
  finish(ids[5]);
  finish(ids[7], TransferState::Cancelled);
  // Taken after the rows have finished, since their StateChanged events are recorded too and must
  // not be counted with the trim.
  const auto before = rec_.events().size();
  h_.context->finished_threshold = 12;
  auto added = h_.add(QueueHarness::upload("k12"));
  const auto events = rec_.events();
  // Five Removed and one Added.
  ASSERT_EQ(events.size(), before + 6);
  std::vector<std::string> removed;
  // Stops one short of the end, because the last event is the Added of the new row.
  for (std::size_t i = before; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Removed");
    removed.push_back(events[i]["transferId"]);
  }
  EXPECT_EQ(removed, (std::vector<std::string>{ids[3], ids[5], ids[7], ids[9], ids[10]}));
  EXPECT_EQ(events.back()["transfer"]["transferId"], added.transfer_id);
  // Twelve rows less five, plus one.
  EXPECT_EQ(queue.size(), 8u);
  EXPECT_EQ(claims("s3:acct-q/home/k3"), 0u) << "a trimmed row's claim goes with it";
  EXPECT_EQ(claims("s3:acct-q/home/k4"), 1u);
  {
    std::lock_guard lock(queue.mutex);
    EXPECT_TRUE(queue.finished.empty());
    // acct-q, home and "/src/": the names of the rows left are their own.
    EXPECT_EQ(queue.texts.size(), 3u);
  }
  // Five of these ids are already trimmed. Finishing an id that is not in the table changes
  // nothing, so the loop need not leave them out.
  for (const auto& id : ids) finish(id);
  finish(added.transfer_id);
  clear_finished_transfers(*h_.context);
  EXPECT_EQ(queue.size(), 0u);
  std::lock_guard lock(queue.mutex);
  EXPECT_EQ(queue.texts.size(), 0u) << "the last row gone frees every pooled text";
  EXPECT_TRUE(queue.claims.empty());
}

TEST_F(TransferTableTest, SettersOfUnknownIdsChangeAndSendNothing) {
  auto a = h_.add(QueueHarness::upload("a"));
  const auto before = rec_.events().size();
  // The id is well formed, so it is the missing row that each setter meets and not a text it
  // cannot parse.
  set_transfer_state(*h_.context->queue, "trf-0-99", TransferState::Failed, CoreError::network("x"));
  set_bytes_total(*h_.context->queue, "trf-0-99", 5);
  set_move_outcome(*h_.context->queue, "trf-0-99", MoveStage::Copy, std::nullopt);
  EXPECT_EQ(rec_.events().size(), before);
  // A question about an unknown row is answered with no value rather than an error.
  EXPECT_EQ(move_source_etag(*h_.context->queue, "trf-0-99"), std::nullopt);
  EXPECT_EQ(h_.view(a.transfer_id)->state, TransferState::Queued);
}

TEST_F(TransferTableTest, CompletedFillsBytesDoneInViewAndEvent) {
  auto a = h_.add(QueueHarness::upload("a"));
  // One of 4 bytes is reported before the end, so the 4 read back below can only come from the
  // change to Completed.
  set_bytes_done(*h_.context->queue, a.transfer_id, 1);
  finish(a.transfer_id);
  EXPECT_EQ(h_.view(a.transfer_id)->bytes_done, 4u);
  auto events = rec_.events();
  // The event is compared whole, with its empty fields as null: a field left out or added would
  // fail here as well as a wrong value.
  EXPECT_EQ(events.back(), json::parse(R"({"event":"StateChanged","transferId":")" + a.transfer_id +
                                       R"(","state":"Completed","error":null,"failedAt":null,"moveRefusal":null,)"
                                       R"("verification":null})"));
}

TEST_F(TransferTableTest, RefusingListenerIsDroppedAndOthersStillHearEverything) {
  EventRecorder dead;
  EventRecorder later;
  // This listener answers false. It is offered the Added of "a", refuses it and is dropped, which
  // makes 1 call for three adds.
  subscribe_transfers(*h_.context->queue, dead.listener(false));
  h_.add(QueueHarness::upload("a"));
  subscribe_transfers(*h_.context->queue, later.listener());
  h_.add(QueueHarness::upload("b"));
  h_.add(QueueHarness::upload("c"));
  EXPECT_EQ(dead.calls(), 1u) << "a listener that refused once is offered nothing more";
  EXPECT_EQ(rec_.events().size(), 3u);
  EXPECT_EQ(later.events().size(), 2u) << "a listener hears only what was sent after it was added";
  std::lock_guard lock(h_.context->queue->mutex);
  // The recorder of the fixture and the one added later are left.
  EXPECT_EQ(h_.context->queue->listeners->size(), 2u);
}

// Two threads change one row at once (a resume and the run completing): whatever the thread
// of the first change is doing, no listener hears the second change before the first.
TEST_F(TransferTableTest, ListenersHearChangesInTheOrderTheyWereMade) {
  auto a = h_.add(QueueHarness::upload("a"));
  // Set once the second change's call has returned. The gate below waits for it, so the first
  // change is still being delivered while the second is made.
  std::promise<void> second_made;
  std::shared_future<void> second_done = second_made.get_future().share();
  // Holds the first change's delivery until the second change's call has returned.
  auto gate = std::make_shared<std::function<bool(TransferEvent)>>([second_done](TransferEvent event) {
    const auto* changed = std::get_if<TransferStateChanged>(&event);
    // The wait has a limit because the second call may itself wait for the first delivery to end.
    // Then neither would go on, and after 5 seconds the gate lets the events through.
    if (changed && changed->state == TransferState::Running) second_done.wait_for(5s);
    return true;
  });
  EventRecorder heard;
  subscribe_transfers(*h_.context->queue, gate);
  // Subscribed after the gate, so the held Running has not reached it when Completed is made. If
  // the second thread delivered its own event at once, this recorder could hear Completed first.
  subscribe_transfers(*h_.context->queue, heard.listener());
  std::thread first([&] { set_transfer_state(*h_.context->queue, a.transfer_id, TransferState::Running, std::nullopt); });
  // The first change is made (and its delivery held) before the second starts.
  ASSERT_TRUE(rec_.wait_state(a.transfer_id, "Running"));
  finish(a.transfer_id);
  second_made.set_value();
  // Joined before the checks, so whatever the first thread was still delivering has arrived.
  first.join();
  EXPECT_EQ(heard.states(a.transfer_id), (std::vector<std::string>{"Running", "Completed"}));
  EXPECT_EQ(rec_.states(a.transfer_id), (std::vector<std::string>{"Running", "Completed"}));
}

// A move is a copy and then a delete, so a failed one has to say how far it got. When no stage was
// recorded the view shows Copy, for Cancelled as well as Failed. An upload has no stages and shows
// none.
TEST_F(TransferTableTest, FailedMoveWithoutStageShowsCopy) {
  NewTransfer move;
  move.direction = TransferDirection::Move;
  move.account_context_id = "acct-q";
  move.bucket = "home";
  move.key = "k";
  move.target = CopyOrMoveTarget{{"acct-q", "other", "k"}, 1, true, TransferRoute::ServerSide};
  auto m = h_.add(move);
  auto u = h_.add(QueueHarness::upload("u"));
  fail_transfer(*h_.context->queue, m.transfer_id, TransferState::Cancelled, transfer_cancelled_error());
  fail_transfer(*h_.context->queue, u.transfer_id, TransferState::Failed, CoreError::network("x"));
  EXPECT_EQ(h_.view(m.transfer_id)->failed_at, MoveStage::Copy);
  EXPECT_EQ(h_.view(m.transfer_id)->state, TransferState::Cancelled);
  EXPECT_EQ(h_.view(u.transfer_id)->failed_at, std::nullopt);
}

TEST_F(TransferTableTest, PauseResumeCancelFollowTheState) {
  auto a = h_.add(QueueHarness::upload("a"));
  auto done = h_.add(QueueHarness::upload("b"));
  finish(done.transfer_id);
  const auto unknown = CoreError::invalid_input("transferId", "There is no transfer trf-x in the queue.");
  // The four commands answer an unknown id with one and the same error, which names the field and
  // the id.
  EXPECT_EQ(pause_transfer(*h_.context, "trf-x").error(), unknown);
  EXPECT_EQ(resume_transfer(*h_.context, "trf-x").error(), unknown);
  EXPECT_EQ(cancel_transfer(*h_.context, "trf-x").error(), unknown);
  EXPECT_EQ(retry_transfer(h_.context, "trf-x", h_.runtime.executor()).error(), unknown);

  ASSERT_TRUE(pause_transfer(*h_.context, a.transfer_id).has_value());
  // Pausing twice is no error, and the second call sends its Paused event again.
  ASSERT_TRUE(pause_transfer(*h_.context, a.transfer_id).has_value());
  EXPECT_EQ(rec_.states(a.transfer_id), (std::vector<std::string>{"Paused", "Paused"}));
  ASSERT_TRUE(resume_transfer(*h_.context, a.transfer_id).has_value());
  // A resume shows Running at once, without waiting for a task to say so.
  EXPECT_EQ(rec_.states(a.transfer_id).back(), "Running");

  const auto before = rec_.events().size();
  // Commands that do not fit the state succeed without changing the row or sending an event, so a
  // click that comes too late shows no error.
  EXPECT_TRUE(pause_transfer(*h_.context, done.transfer_id).has_value());
  EXPECT_TRUE(cancel_transfer(*h_.context, done.transfer_id).has_value());
  EXPECT_TRUE(retry_transfer(h_.context, a.transfer_id, h_.runtime.executor()).has_value());
  EXPECT_EQ(rec_.events().size(), before) << "finished rows ignore pause and cancel, active ones retry";
  EXPECT_EQ(h_.view(done.transfer_id)->state, TransferState::Completed);

  // Waiting for an answer is different: pause and resume are refused with an error, because only
  // an answer or a cancel can move the row on.
  set_transfer_state(*h_.context->queue, a.transfer_id, TransferState::NeedsDecision, std::nullopt);
  const auto waiting = CoreError::invalid_input(
      "transferId", "That transfer is waiting for a decision. Answer the prompt or cancel it.");
  EXPECT_EQ(pause_transfer(*h_.context, a.transfer_id).error(), waiting);
  EXPECT_EQ(resume_transfer(*h_.context, a.transfer_id).error(), waiting);
}

TEST_F(TransferTableTest, RetryWithoutAClientFailsTheRowWithTheClientsError) {
  auto a = h_.add(QueueHarness::upload("a", "acct-gone"));
  // Fails the row with a network error first, so that the error read at the end can be told from
  // it.
  fail_transfer(*h_.context->queue, a.transfer_id, TransferState::Failed, CoreError::network("x"));
  auto retried = retry_transfer(h_.context, a.transfer_id, h_.runtime.executor());
  ASSERT_FALSE(retried.has_value());
  EXPECT_EQ(retried.error().kind(), CoreErrorKind::UnknownAccountContext);
  auto view = h_.view(a.transfer_id);
  EXPECT_EQ(view->state, TransferState::Failed);
  EXPECT_EQ(view->error, retried.error());
  // The row passes through Queued before the client is looked up, so listeners see the retry begin
  // and fail.
  EXPECT_EQ(rec_.states(a.transfer_id), (std::vector<std::string>{"Failed", "Queued", "Failed"}));
}

TEST_F(TransferTableTest, RetryOfARefusedKeyFailsAgainWithoutATask) {
  // The enqueue ends a key that cannot be a local name as Failed, its file the chosen folder.
  NewTransfer t = h_.download("bad");
  // The file and the chosen folder are the same path, which is how the row says its key had no
  // usable local name. A retry cannot change that, so it puts the old error back, and the command
  // itself succeeds.
  t.target = DownloadTarget{h_.dir, h_.dir, std::nullopt, std::nullopt, 4};
  auto a = h_.add(t);
  const auto refused = CoreError::path_rejected("a/../b", PathRejectedReason::Traversal, "That key cannot be saved.");
  set_transfer_state(*h_.context->queue, a.transfer_id, TransferState::Failed, refused);
  ASSERT_TRUE(retry_transfer(h_.context, a.transfer_id, h_.runtime.executor()).has_value());
  EXPECT_EQ(h_.view(a.transfer_id)->state, TransferState::Failed);
  EXPECT_EQ(h_.view(a.transfer_id)->error, refused);
  // No engine was called: the row went back to Failed without a run.
  EXPECT_TRUE(h_.engines->calls().empty());
  EXPECT_EQ(rec_.states(a.transfer_id), (std::vector<std::string>{"Failed", "Queued", "Failed"}));
}

TEST_F(TransferTableTest, ClearSendsRemovedInIdOrderAndKeepsActiveRows) {
  // Clearing an empty table sends nothing.
  clear_finished_transfers(*h_.context);
  EXPECT_TRUE(rec_.events().empty());
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(h_.add(QueueHarness::upload("k" + std::to_string(i))).transfer_id);
  // Finished in the order 2, 0, 3, with one Completed, one Failed and one Skipped, to show that
  // neither the order nor the kind of ending matters.
  finish(ids[2]);
  finish(ids[0], TransferState::Failed);
  finish(ids[3], TransferState::Skipped);
  const auto before = rec_.events().size();
  clear_finished_transfers(*h_.context);
  auto events = rec_.events();
  ASSERT_EQ(events.size(), before + 3);
  std::vector<std::string> removed;
  for (std::size_t i = before; i < events.size(); ++i) removed.push_back(events[i]["transferId"]);
  std::vector<std::string> expected{ids[0], ids[2], ids[3]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(removed, expected);
  // Row 1, still queued, is the one left.
  EXPECT_EQ(h_.context->queue->size(), 1u);
}

TEST_F(TransferTableTest, ConflictAnswersReachOnlyWaitingRowsOfOneAccountAndDirection) {
  // Adds a row and puts it in the state a task leaves it in while it waits for an answer. With no
  // task there to take the answer, the tests below can read it from the row.
  auto waiting = [&](NewTransfer t) {
    auto v = h_.add(std::move(t));
    set_transfer_state(*h_.context->queue, v.transfer_id, TransferState::NeedsDecision, std::nullopt);
    return v.transfer_id;
  };
  const auto a = waiting(QueueHarness::upload("a"));
  const auto b = waiting(QueueHarness::upload("b"));
  const auto other_account = waiting(QueueHarness::upload("c", "acct-r"));
  const auto download = waiting(h_.download("d"));
  const auto running = h_.add(QueueHarness::upload("e")).transfer_id;
  // Reads the recorded answer under the queue's mutex. The row found is used without a check, so
  // the id must be in the table.
  auto decision = [&](const std::string& id) {
    std::lock_guard lock(h_.context->queue->mutex);
    return find_transfer_row(*h_.context->queue, id)->decision;
  };
  using Ids = std::optional<std::vector<std::string>>;
  // A set of ids stands for the transfers the user confirmed. Without one, "all" reaches the
  // waiting rows that match the named transfer.
  auto resolve = [&](std::string id, ConflictDecision d, bool all, Ids ids, bool confirmed = false) {
    return resolve_conflict(*h_.context, {std::move(id), d, all, std::move(ids), confirmed});
  };
  // The first two are refused for the named transfer and the others for the set. In the last four,
  // a is a good entry next to a bad one, so an answer applied row by row would leave a decision on
  // a.
  struct Refusal {
    std::string id;
    Ids ids;
    const char* field;
    const char* message;
  } refusals[] = {
      {running, std::nullopt, "transferId", "That transfer is not waiting for a decision."},
      {"trf-x", std::nullopt, "transferId", "There is no transfer trf-x in the queue."},
      {a, Ids{{a, "trf-gone"}}, "transferIds",
       "One of the confirmed transfers is no longer in the queue. Please decide again."},
      {a, Ids{{a, running}}, "transferIds",
       "One of the confirmed transfers is not waiting for a decision any more. Please decide again."},
      {a, Ids{{a, other_account}}, "transferIds", "The confirmed transfers must all belong to one account and direction."},
      {a, Ids{{a, download}}, "transferIds", "The confirmed transfers must all belong to one account and direction."},
  };
  for (const auto& r : refusals) {
    auto done = resolve(r.id, ConflictDecision::Skip, r.ids.has_value(), r.ids);
    ASSERT_FALSE(done.has_value()) << r.message;
    EXPECT_EQ(done.error(), CoreError::invalid_input(r.field, r.message));
  }
  for (const auto& id : {a, b, other_account, download}) EXPECT_EQ(decision(id), std::nullopt) << "nothing recorded";

  // Rename to all: the waiting rows of the same account and direction, no others.
  ASSERT_TRUE(resolve(a, ConflictDecision::Rename, true, std::nullopt, true).has_value());
  EXPECT_EQ(decision(a), ConflictDecision::Rename);
  EXPECT_EQ(decision(b), ConflictDecision::Rename);
  EXPECT_EQ(decision(other_account), std::nullopt);
  EXPECT_EQ(decision(download), std::nullopt);
  {
    std::lock_guard lock(h_.context->queue->mutex);
    EXPECT_TRUE(find_transfer_row(*h_.context->queue, b)->overwrite_confirmed) << "Skip or Rename with confirmation sets it";
  }
  // The row still shows NeedsDecision, as no task has moved it on, yet it has its answer and takes
  // no second one.
  EXPECT_EQ(resolve(a, ConflictDecision::Skip, false, std::nullopt).error(),
            CoreError::invalid_input("transferId", "That transfer is not waiting for a decision."));
  // A set naming one transfer twice applies once; the state is left to the task.
  ASSERT_TRUE(resolve(download, ConflictDecision::Overwrite, true, Ids{{download, download}}, true).has_value());
  EXPECT_EQ(decision(download), ConflictDecision::Overwrite);
  EXPECT_EQ(h_.view(download)->state, TransferState::NeedsDecision);
}

// A retarget has to move three things together: the row's target, the name it shows and its claim.
// If the old claim stayed, a later transfer to the free name would find it taken. If the new one
// were missing, two rows could write to the same place.
TEST_F(TransferTableTest, RetargetMovesTheClaimAndTheView) {
  auto up = h_.add(QueueHarness::upload("a.txt"));
  retarget_transfer(*h_.context->queue, up.transfer_id, UploadTarget{"/src/a.txt", 4}, "a (1).txt");
  EXPECT_EQ(h_.view(up.transfer_id)->key, "a (1).txt");
  EXPECT_EQ(claims("s3:acct-q/home/a.txt"), 0u);
  EXPECT_EQ(claims("s3:acct-q/home/a (1).txt"), 1u);
  // For a download the local path changes and the key stays "f", since the object read is the
  // same.
  auto down = h_.add(h_.download("f"));
  retarget_transfer(*h_.context->queue, down.transfer_id,
                    DownloadTarget{h_.dir, h_.dir / "f (1)", std::nullopt, std::nullopt, 4}, "f");
  EXPECT_EQ(h_.view(down.transfer_id)->local_path, (h_.dir / "f (1)").string());
  EXPECT_EQ(claims("fs:" + (h_.dir / "f").string()), 0u);
  EXPECT_EQ(claims("fs:" + (h_.dir / "f (1)").string()), 1u);
}

}  // namespace
}  // namespace qv::transfer::queue_test
