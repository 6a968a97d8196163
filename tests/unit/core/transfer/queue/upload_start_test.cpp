// The start of a queued upload, taken in the job that opens its journal: the source's snapshot and
// its check against the plan, the journal planned with the file as it is now, a small file's bytes
// for the first attempt, and the failures that end the row before anything is sent.
#include <functional>

#include "core/transfer/journal/journal_format.h"
#include "core/transfer/upload/upload_steps.h"
#include "queue_test_support.h"

namespace qv::transfer::queue_test {
namespace {

class UploadStartTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new browse::test::FakeS3(kQueueFakeConfig); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(fake_->ok()) << "the S3 fake did not start";
    fake_->reset();
    h_ = std::make_unique<QueueHarness>(fake_->url());
    subscribe_transfers(*h_->context->queue, rec_.listener());
  }
  void TearDown() override { h_.reset(); }

  // Waits for the row to end, completed or failed.
  bool wait_ended(const std::string& id) {
    return rec_.wait([&](const std::vector<json>& events) {
      return EventRecorder::count_state(events, id, "Completed") + EventRecorder::count_state(events, id, "Failed") > 0;
    });
  }
  std::vector<EngineCall> calls_for(const std::string& key) {
    std::vector<EngineCall> out;
    for (auto& c : h_->engines->calls())
      if (c.key == key) out.push_back(c);
    return out;
  }
  std::vector<JournalContents> saved_journals() {
    std::vector<JournalContents> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(h_->dir / "transfers", ec)) {
      if (!is_jsonl_file(e.path())) continue;
      auto read = read_transfer_journal_file(e.path());
      EXPECT_TRUE(read.has_value()) << e.path();
      if (read) out.push_back(std::move(*read));
    }
    return out;
  }

  static browse::test::FakeS3* fake_;
  std::unique_ptr<QueueHarness> h_;
  EventRecorder rec_;
};
browse::test::FakeS3* UploadStartTest::fake_ = nullptr;

// A source that cannot be looked at fails the row with that error: it was never shown running,
// nothing was sent and no journal was written.
TEST_F(UploadStartTest, ASourceThatCannotBeReadFailsTheRowBeforeItRuns) {
  const CoreError unreadable = CoreError::internal("/src/gone.bin could not be read: No such file or directory");
  h_->engines->start_steps().script(std::unexpected(unreadable));
  auto v = h_->start(QueueHarness::upload("gone.bin"));
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Failed"));
  EXPECT_EQ(h_->view(v.transfer_id)->error, unreadable);
  EXPECT_EQ(rec_.states(v.transfer_id), (std::vector<std::string>{"Failed"}));
  EXPECT_TRUE(h_->engines->calls().empty());
  EXPECT_TRUE(saved_journals().empty());
}

// The file at the path against the one the row was planned with: only that file is sent.
TEST_F(UploadStartTest, OnlyThePlannedFileIsSent) {
  const SourceSnapshot planned = UploadStartDouble::planned_file();
  auto changed = [&](const std::function<void(SourceSnapshot&)>& change) {
    SourceSnapshot s = planned;
    change(s);
    return s;
  };
  struct Case {
    const char* key;
    SourceSnapshot now;
    bool sent;
  };
  const std::vector<Case> cases = {
      {"same.bin", planned, true},
      {"replaced.bin", changed([](SourceSnapshot& s) { s.file_id = 8; }), false},
      {"rewritten.bin", changed([](SourceSnapshot& s) { s.modified_nanos = 2; }), false},
      {"grown.bin", changed([](SourceSnapshot& s) { s.size = 5; }), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    h_->engines->start_steps().script(c.now);
    NewTransfer t = QueueHarness::upload(c.key);
    std::get<UploadTarget>(t.target).planned = planned;
    auto v = h_->start(std::move(t));
    ASSERT_TRUE(wait_ended(v.transfer_id));
    if (c.sent) {
      EXPECT_EQ(h_->view(v.transfer_id)->state, TransferState::Completed);
      EXPECT_EQ(calls_for(c.key).size(), 1u);
    } else {
      EXPECT_EQ(h_->view(v.transfer_id)->error, source_changed_error("/src/" + std::string(c.key)));
      EXPECT_EQ(rec_.states(v.transfer_id), (std::vector<std::string>{"Failed"}));
      EXPECT_TRUE(calls_for(c.key).empty());
    }
  }
  EXPECT_TRUE(saved_journals().empty());
}

// A retried row plans no file: its journal, its size and the first attempt's bytes are those of
// the file as it is at the start.
TEST_F(UploadStartTest, AnUnplannedRowTakesTheFileAsItIsNow) {
  SourceSnapshot now = UploadStartDouble::planned_file();
  now.size = 9;
  now.file_id = 12;
  now.modified_nanos = 5;
  h_->engines->start_steps().script(now);
  // The journal is on disk, and a failed run keeps it.
  h_->engines->record_upload_ids(true);
  h_->engines->script({CoreError::access_denied("kept")});
  auto v = h_->start(QueueHarness::upload("retried.bin"));
  ASSERT_TRUE(rec_.wait_state(v.transfer_id, "Failed"));
  EXPECT_EQ(rec_.states(v.transfer_id), (std::vector<std::string>{"Running", "Failed"}));
  EXPECT_EQ(h_->engines->start_steps().snapshots(), 1);

  auto calls = h_->engines->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].size, 9u);
  EXPECT_EQ(calls[0].first_body, std::string(9, 'b'));
  EXPECT_EQ(h_->view(v.transfer_id)->bytes_total, 9u);

  auto saved = saved_journals();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].header.total_bytes, 9u);
  EXPECT_EQ(saved[0].header.source_file_id, 12u);
  EXPECT_EQ(saved[0].header.source_modified_nanos, 5);
}

}  // namespace
}  // namespace qv::transfer::queue_test
