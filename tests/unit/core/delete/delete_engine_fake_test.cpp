// Executing plans against our S3 fake: batches of 1,000 in quiet mode, progress, per-key
// refusals and their retry, a failed batch, cancel between batches, a closed channel, and the
// take-out checks of execute.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/delete/delete_execute.h"
#include "core/delete/delete_plan.h"
#include "delete_test_support.h"

namespace qv::del::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class DeleteEngineFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(delete_fake().ok()) << "the S3 fake did not start";
    delete_fake().reset();
  }
  // Plans the selection and stores the plan; its phrase, when it has one, is returned.
  DeletePlan plan(std::string bucket, DeleteSelection selection) {
    DeletePlanRequest r{"acct-1", std::move(bucket), std::move(selection)};
    auto built = d_.h.run(build_delete_plan(d_.h.clients, new_delete_plan_id(), std::move(r),
                                            d_.services.plans->expiry_from_now()));
    EXPECT_TRUE(built.has_value()) << core_error_display(built.error());
    d_.services.plans->insert(std::move(built->planned));
    return built->reply;
  }
  std::expected<DeleteStarted, CoreError> execute(const DeletePlan& p, DeleteEventSink sink) {
    return start_delete(d_.services, d_.h.runtime.executor(), {p.delete_plan_id, p.confirmation_phrase},
                        std::move(sink));
  }
  std::vector<json> run(const DeletePlan& p, EventLog& log) {
    auto started = execute(p, log.sink());
    EXPECT_TRUE(started.has_value()) << core_error_display(started.error());
    return log.wait_final();
  }
  // Waits until the run has left the table; it does so before its last event.
  void expect_table_empty() { EXPECT_EQ(d_.services.running->size(), 0u); }
  std::vector<json> batches() { return delete_fake().requests("DeleteObjects"); }
  DeleteHarness d_;
};

TEST_F(DeleteEngineFakeTest, FolderOf2500GoesInThreeQuietBatchesWithProgressThenDone) {
  generate("plain", "three/", 2500, 2);
  DeletePlan p = plan("plain", CurrentSelection{{}, {"three/"}});
  EXPECT_EQ(p.confirmation_phrase, "three");
  EXPECT_EQ(p.object_count, 2500u);
  EventLog log;
  auto events = run(p, log);
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    EXPECT_EQ(events[i]["deleted"], std::min<std::size_t>(2500, (i + 1) * 1000));
    EXPECT_EQ(events[i]["failed"], 0);
    EXPECT_EQ(events[i]["total"], 2500);
  }
  EXPECT_EQ(events[3], json({{"event", "Done"}, {"deleteId", events[0]["deleteId"]}, {"accountContextId", "acct-1"},
                             {"bucket", "plain"}, {"deleted", 2500}, {"failures", json::array()}}));
  EXPECT_TRUE(std::regex_match(events[0]["deleteId"].get<std::string>(), std::regex("del-[0-9]+-0")));
  auto sent = batches();
  ASSERT_EQ(sent.size(), 3u);
  std::vector<std::size_t> sizes;
  for (auto& b : sent) {
    const std::string body = b["body_text"];
    sizes.push_back(count_of(body, "<Object>"));
    EXPECT_NE(body.find("<Quiet>true</Quiet>"), std::string::npos);
    EXPECT_EQ(body.find("<VersionId>"), std::string::npos);
    EXPECT_TRUE(b["headers"].contains("content-md5"));
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1000, 1000, 500}));
  EXPECT_NE(sent[0]["body_text"].get<std::string>().find("<Key>three/000000</Key>"), std::string::npos);
  EXPECT_NE(sent[2]["body_text"].get<std::string>().find("<Key>three/002499</Key>"), std::string::npos);
  EXPECT_TRUE(live_keys(d_, "plain", "three/").empty());
  expect_table_empty();
  // Used once: the same plan cannot run again.
  EXPECT_EQ(execute(p, EventLog().sink()).error(), plan_gone_error());
}

TEST_F(DeleteEngineFakeTest, PerKeyRefusalsAreRetriedOnceCountedAndReasoned) {
  for (const char* key : {"keys/slow", "keys/denied", "keys/locked", "keys/gone", "keys/plain"}) put("plain", key);
  delete_fake().fault({{"operation", "DeleteObjectsKey"}, {"key", "keys/slow"}, {"code", "SlowDown"},
                       {"message", "Please reduce your request rate."}});
  delete_fake().fault({{"operation", "DeleteObjectsKey"}, {"key", "keys/denied"}, {"code", "AccessDenied"},
                       {"message", "Access Denied"}, {"times", 10}});
  delete_fake().fault({{"operation", "DeleteObjectsKey"}, {"key", "keys/locked"}, {"code", "AccessDenied"},
                       {"message", "Access Denied because object protected by object lock."}, {"times", 10}});
  delete_fake().fault({{"operation", "DeleteObjectsKey"}, {"key", "keys/gone"}, {"code", "NoSuchKey"},
                       {"message", "The specified key does not exist."}, {"times", 10}});
  DeletePlan p = plan("plain", CurrentSelection{{}, {"keys/"}});
  EventLog log;
  auto events = run(p, log);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["deleted"], 3);
  EXPECT_EQ(events[0]["failed"], 2);
  EXPECT_EQ(events[1]["event"], "Done");
  EXPECT_EQ(events[1]["deleted"], 3);  // the key already gone counts as deleted
  EXPECT_EQ(events[1]["failures"],
            json::parse(R"([{"key":"keys/denied","versionId":null,"reason":"AccessDenied","message":"Access Denied"},
                            {"key":"keys/locked","versionId":null,"reason":"ObjectLocked",
                             "message":"Access Denied because object protected by object lock."}])"));
  auto sent = batches();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(count_of(sent[1]["body_text"], "<Object>"), 1u);
  EXPECT_NE(sent[1]["body_text"].get<std::string>().find("<Key>keys/slow</Key>"), std::string::npos);
  EXPECT_EQ(live_keys(d_, "plain", "keys/"), (std::vector<std::string>{"keys/denied", "keys/gone", "keys/locked"}));
}

TEST_F(DeleteEngineFakeTest, BatchRefusedAsAWholeStopsTheRunWithWhatWasDone) {
  generate("plain", "refused/", 2500);
  delete_fake().fault({{"operation", "DeleteObjects"}, {"attempt", 2}, {"status", 403}, {"code", "AccessDenied"},
                       {"message", "Access Denied"}});
  DeletePlan p = plan("plain", CurrentSelection{{}, {"refused/"}});
  EventLog log;
  auto events = run(p, log);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["event"], "Progress");
  EXPECT_EQ(events[1]["event"], "Failed");
  EXPECT_EQ(events[1]["deleted"], 1000);
  EXPECT_EQ(events[1]["failures"], json::array());
  EXPECT_EQ(events[1]["error"]["kind"], "AccessDenied");
  EXPECT_FALSE(events[1].contains("failed"));
  EXPECT_EQ(batches().size(), 2u);  // the third batch is never sent
  EXPECT_EQ(live_keys(d_, "plain", "refused/").size(), 1500u);
  expect_table_empty();
}

TEST_F(DeleteEngineFakeTest, CancelBetweenBatchesKeepsTheRest) {
  generate("plain", "cancel/", 2500);
  DeletePlan p = plan("plain", CurrentSelection{{}, {"cancel/"}});
  EventLog log;
  auto inner = log.sink();
  auto services = &d_.services;
  // The first Progress goes out while the run is between its first and second batch.
  auto sink = [inner, services](std::string text) {
    auto event = json::parse(text);
    if (event["event"] == "Progress") cancel_delete(*services, event["deleteId"].get<std::string>());
    return inner(std::move(text));
  };
  auto started = execute(p, sink);
  ASSERT_TRUE(started.has_value());
  auto events = log.wait_final();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["deleted"], 1000);
  EXPECT_EQ(events[1]["event"], "Failed");
  EXPECT_EQ(events[1]["deleted"], 1000);
  EXPECT_EQ(events[1]["error"], json::parse(R"({"kind":"Cancelled","message":"The transfer was cancelled."})"));
  EXPECT_EQ(batches().size(), 1u);
  EXPECT_EQ(live_keys(d_, "plain", "cancel/").size(), 1500u);
  expect_table_empty();
  cancel_delete(d_.services, started->delete_id);  // a late cancel finds nothing and is harmless
}

TEST_F(DeleteEngineFakeTest, ARunWhoseTaskThrowsReportsWhatItDeletedBeforeTheThrow) {
  generate("plain", "thrown/", 1500);
  DeletePlan p = plan("plain", CurrentSelection{{}, {"thrown/"}});
  EventLog log;
  auto inner = log.sink();
  // The first Progress throws out of the run, after its first batch was deleted.
  auto thrown = std::make_shared<bool>(false);
  auto sink = [inner, thrown](std::string text) {
    if (!*thrown && json::parse(text)["event"] == "Progress") {
      *thrown = true;
      throw std::runtime_error("the channel broke");
    }
    return inner(std::move(text));
  };
  ASSERT_TRUE(execute(p, sink).has_value());
  auto events = log.wait_final();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "Failed");
  EXPECT_EQ(events[0]["deleted"], 1000);
  EXPECT_EQ(events[0]["error"]["kind"], "Internal");
  EXPECT_EQ(live_keys(d_, "plain", "thrown/").size(), 500u);
  expect_table_empty();
}

TEST_F(DeleteEngineFakeTest, CancelDuringTheWaitBeforeARetryFailsTheBatchWithoutProgress) {
  generate("plain", "throttled/", 3);
  delete_fake().fault({{"operation", "DeleteObjects"}, {"status", 503}, {"code", "SlowDown"}, {"times", 10}});
  DeletePlan p = plan("plain", CurrentSelection{{}, {"throttled/"}});
  d_.services.clock = d_.clock;  // the wait between attempts is on the test's clock
  EventLog log;
  auto started = execute(p, log.sink());
  ASSERT_TRUE(started.has_value());
  for (int i = 0; i < 1000 && d_.clock->sleeper_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(d_.clock->sleeper_count(), 1u);
  cancel_delete(d_.services, started->delete_id);
  d_.clock->advance(std::chrono::seconds(30));
  auto events = log.wait_final();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "Failed");
  EXPECT_EQ(events[0]["deleted"], 0);
  EXPECT_EQ(events[0]["error"]["kind"], "Cancelled");
  EXPECT_EQ(batches().size(), 1u);  // no attempt after the cancel
  EXPECT_EQ(live_keys(d_, "plain", "throttled/").size(), 3u);
}

TEST_F(DeleteEngineFakeTest, ClosedChannelStopsAfterTheBatchWhoseProgressFailed) {
  generate("plain", "closed/", 1500);
  DeletePlan p = plan("plain", CurrentSelection{{}, {"closed/"}});
  EventLog log(0);
  ASSERT_TRUE(execute(p, log.sink()).has_value());
  log.wait_final();
  EXPECT_EQ(log.refused(), 1u);
  for (int i = 0; i < 500 && d_.services.running->size() > 0; ++i) std::this_thread::sleep_for(10ms);
  expect_table_empty();
  EXPECT_EQ(batches().size(), 1u);
  EXPECT_EQ(log.refused(), 1u);  // nothing is tried after the failed send
}

TEST_F(DeleteEngineFakeTest, VersionedBucketKeepsMarkersAndVersionsModeRemovesVersions) {
  put("ver", "kept/a", "one");
  put("ver", "kept/a", "two");
  DeletePlan current = plan("ver", CurrentSelection{{"kept/a"}, {}});
  EXPECT_TRUE(current.recoverable);
  EXPECT_FALSE(current.confirmation_phrase.has_value());
  EventLog first;
  EXPECT_EQ(run(current, first).back()["event"], "Done");
  auto after = d_.h.run(list_object_versions(d_.h.clients, {"acct-1", "ver", "kept/a"}));
  ASSERT_TRUE(after.has_value());
  ASSERT_EQ(after->versions.size(), 3u);
  EXPECT_TRUE(after->versions[0].is_delete_marker);

  std::vector<ObjectVersionRef> chosen;
  for (const auto& r : after->versions) chosen.push_back({r.key, r.version_id});
  chosen.push_back({"kept/a", "no-such-version"});
  DeletePlan versions = plan("ver", VersionsSelection{chosen});
  EXPECT_EQ(versions.confirmation_phrase, "permanently delete");
  EventLog second;
  auto events = run(versions, second);
  EXPECT_EQ(events.back()["event"], "Done");
  EXPECT_EQ(events.back()["deleted"], 4);  // a version that is not there is not an error for the service
  EXPECT_NE(batches().back()["body_text"].get<std::string>().find("<VersionId>"), std::string::npos);
  auto gone = d_.h.run(list_object_versions(d_.h.clients, {"acct-1", "ver", "kept/a"}));
  EXPECT_TRUE(gone->versions.empty());
}

TEST_F(DeleteEngineFakeTest, EmptyPlanSendsNothingAndEndsDone) {
  DeletePlan p = plan("plain", CurrentSelection{{}, {"nothing-here/"}});
  EXPECT_EQ(p.confirmation_phrase, "nothing-here");
  EventLog log;
  auto events = run(p, log);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event"], "Done");
  EXPECT_EQ(events[0]["deleted"], 0);
  EXPECT_TRUE(batches().empty());
}

TEST_F(DeleteEngineFakeTest, ExecuteChecksAndTheCounter) {
  DeletePlan phrased = plan("ver", VersionsSelection{{{"k", "v"}}});
  // A wrong phrase keeps the plan and does not advance the counter.
  auto wrong = start_delete(d_.services, d_.h.runtime.executor(), {phrased.delete_plan_id, "Permanently delete"},
                            EventLog().sink());
  EXPECT_EQ(wrong.error(),
            CoreError::invalid_input("confirmation", "Type \"permanently delete\" to confirm this delete."));
  EventLog log;
  auto ok = start_delete(d_.services, d_.h.runtime.executor(), {phrased.delete_plan_id, "permanently delete"},
                         log.sink());
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->delete_id.ends_with("-0"));
  log.wait_final();

  // A client that cannot be had consumes the plan.
  PlannedDelete odd;
  odd.delete_plan_id = "dpl-odd";
  odd.account_context_id = "acct-1";
  odd.region = "Not A Region";
  odd.bucket = "plain";
  odd.expires_at = d_.services.plans->expiry_from_now();
  d_.services.plans->insert(odd);
  auto refused = start_delete(d_.services, d_.h.runtime.executor(), {"dpl-odd", std::nullopt}, EventLog().sink());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), CoreErrorKind::InvalidInput);
  EXPECT_EQ(start_delete(d_.services, d_.h.runtime.executor(), {"dpl-odd", std::nullopt}, EventLog().sink()).error(),
            plan_gone_error());

  DeletePlan next = plan("plain", CurrentSelection{{"x"}, {}});
  EventLog again;
  auto second = start_delete(d_.services, d_.h.runtime.executor(), {next.delete_plan_id, "ignored"}, again.sink());
  ASSERT_TRUE(second.has_value());
  EXPECT_TRUE(second->delete_id.ends_with("-1"));
  again.wait_final();
}

}  // namespace
}  // namespace qv::del::test
