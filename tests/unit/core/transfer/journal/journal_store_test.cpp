/*
 * A journal is taken through open, append, rewrite and removal, with checks on the returned
 * object, the bytes on disk and the file steps taken. The steps are recorded by ops, which can
 * also be told to fail the next step of a given name once. An open either resumes what is saved
 * under the header's name or starts fresh; parts and upload ids are then recorded through the
 * journal, and removal consumes it. An open journal holds its name in the store until it is
 * dropped, so a test that opens the same name twice has to let go of the first one.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "journal_test_support.h"

namespace qv::transfer::jtest {
namespace {

using StoreTest = JournalTest;
using namespace std::chrono_literals;

// Both sides start from the same ready-made header, so a case states just what differs between the
// earlier run and the current one.
struct ResumeCase {
  const char* name;
  bool upload;
  std::function<void(JournalHeader&)> saved;    // applied to the header written before
  std::function<void(JournalHeader&)> current;  // applied to the header opened now
  bool resumes;
};

// An upload resumes when a saved upload id is there and size, part size, file id and modification
// time agree. The file id may be missing on both sides, but a missing modification time refuses
// even when both lack it. An upload's etag is not compared. A download rests on the etag instead,
// which has to be present and equal, while a different creation time does not matter.
const ResumeCase kStoreResumeCases[] = {
    {"upload with id and same source", true, [](JournalHeader& h) { h.upload_id = "u-1"; },
     [](JournalHeader&) {}, true},
    {"upload without id", true, [](JournalHeader&) {}, [](JournalHeader&) {}, false},
    {"upload whose modification time changed", true, [](JournalHeader& h) { h.upload_id = "u-1"; },
     [](JournalHeader& h) { h.source_modified_nanos = 1; }, false},
    {"upload whose file id changed", true, [](JournalHeader& h) { h.upload_id = "u-1"; },
     [](JournalHeader& h) { h.source_file_id = 43; }, false},
    {"upload whose file id is gone now", true, [](JournalHeader& h) { h.upload_id = "u-1"; },
     [](JournalHeader& h) { h.source_file_id.reset(); }, false},
    {"upload without file ids on both sides", true,
     [](JournalHeader& h) { h.upload_id = "u-1"; h.source_file_id.reset(); },
     [](JournalHeader& h) { h.source_file_id.reset(); }, true},
    {"upload saved without modification time", true,
     [](JournalHeader& h) { h.upload_id = "u-1"; h.source_modified_nanos.reset(); },
     [](JournalHeader& h) { h.source_modified_nanos.reset(); }, false},
    {"upload with another part size", true, [](JournalHeader& h) { h.upload_id = "u-1"; },
     [](JournalHeader& h) { h.part_size = 16u << 20; }, false},
    {"upload with another size", true, [](JournalHeader& h) { h.upload_id = "u-1"; },
     [](JournalHeader& h) { h.total_bytes += 1; }, false},
    {"upload whose etag differs is still resumed", true,
     [](JournalHeader& h) { h.upload_id = "u-1"; h.etag = "x"; }, [](JournalHeader& h) { h.etag = "y"; }, true},
    {"download with the same etag", false, [](JournalHeader&) {}, [](JournalHeader&) {}, true},
    {"download whose etag changed", false, [](JournalHeader&) {},
     [](JournalHeader& h) { h.etag = "\"etag-2\""; }, false},
    {"download without etag on both sides", false, [](JournalHeader& h) { h.etag.reset(); },
     [](JournalHeader& h) { h.etag.reset(); }, false},
    {"download planned without etag now", false, [](JournalHeader&) {},
     [](JournalHeader& h) { h.etag.reset(); }, false},
    {"download whose created time differs", false, [](JournalHeader& h) { h.created_at = 5; },
     [](JournalHeader&) {}, true},
    {"copy with the same destination", false,
     [](JournalHeader& h) {
       // The bucket is set on both sides because a destination is part of what has to agree.
       h.direction = TransferDirection::Copy;
       h.destination_bucket = "dst";
     },
     [](JournalHeader& h) {
       h.direction = TransferDirection::Copy;
       h.destination_bucket = "dst";
     },
     true},
    {"move at its delete stage whose source was replaced", false,
     [](JournalHeader& h) {
       // At this stage the saved header wins, although the current one has another etag and seven
       // more bytes.
       h.direction = TransferDirection::Move;
       h.move_stage = MoveStage::DeleteSource;
     },
     [](JournalHeader& h) {
       h.direction = TransferDirection::Move;
       h.etag = "\"etag-2\"";
       h.total_bytes += 7;
     },
     true},
    {"move before its delete stage whose source was replaced", false,
     [](JournalHeader& h) { h.direction = TransferDirection::Move; },
     [](JournalHeader& h) {
       // The same new etag without a saved delete stage starts the move over, so it is the stage
       // that lifts the check on the source.
       h.direction = TransferDirection::Move;
       h.etag = "\"etag-2\"";
     },
     false},
    {"move keeps its stage", false,
     [](JournalHeader& h) {
       // The current header below has no stage. The journal that comes back must still carry this
       // one, or the move would lose track of how far it had got.
       h.direction = TransferDirection::Move;
       h.move_stage = MoveStage::DeleteSource;
     },
     [](JournalHeader& h) { h.direction = TransferDirection::Move; }, true},
};

// The destination fields are part of the name, so a saved header with other destination
// fields cannot sit under the current name: the rule is tested on the headers themselves.
TEST(JournalResumeRule, DestinationFieldsMustAgree) {
  JournalHeader saved = download_header();
  saved.direction = TransferDirection::Copy;
  saved.destination_bucket = "dst";
  JournalHeader current = saved;
  EXPECT_TRUE(journal_resumes(current, saved));
  // A missing destination against a set one is a mismatch; it does not match everything.
  current.destination_bucket.reset();
  EXPECT_FALSE(journal_resumes(current, saved));
  current.destination_bucket = "other";
  EXPECT_FALSE(journal_resumes(current, saved));
  // Starting again from the saved header keeps each check down to one difference.
  current = saved;
  current.destination_key = "k";
  EXPECT_FALSE(journal_resumes(current, saved));
  current = saved;
  // All else is equal here, so the version alone is enough to refuse.
  current.version = 3;
  EXPECT_FALSE(journal_resumes(current, saved));
}

TEST_F(StoreTest, ResumeRuleTable) {
  for (const ResumeCase& c : kStoreResumeCases) {
    SCOPED_TRACE(c.name);
    JournalHeader saved = c.upload ? upload_header() : download_header();
    c.saved(saved);
    JournalHeader current = c.upload ? upload_header() : download_header();
    c.current(current);
    // The saved text goes under the current header's name, whatever name the saved header would
    // give, so the open is sure to meet it.
    const fs::path path = dir() / journal_file_name(current);
    fs::create_directories(dir());
    qv::testing::write_file(path, journal_text(saved, {part(1), part(2)}));
    // Left by an earlier run of the program, which a store of its own finds.
    JournalStore started{dir(), ops};

    ::testing::internal::CaptureStderr();
    auto journal = run(open_transfer_journal(current, started));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(journal.has_value());
    EXPECT_EQ(journal->path(), path);
    // Holds for both outcomes: a resumed file is opened for appending, and an unusable one is
    // replaced at once instead of at the first record.
    EXPECT_TRUE(journal->has_append_handle());
    if (c.resumes) {
      // The saved header comes back whole, so a creation time of 5 stays 5 and a saved stage or
      // upload id is carried over.
      EXPECT_EQ(journal->header, saved);
      EXPECT_EQ(journal->parts, (std::vector<JournalPart>{part(1), part(2)}));
      EXPECT_NE(log.find("resuming a transfer from its journal"), std::string::npos) << log;
      EXPECT_NE(log.find("bucket=\"bkt\" parts=2"), std::string::npos) << log;
      // Resuming must not touch the bytes; both part lines are still there.
      EXPECT_EQ(qv::testing::read_file(path), journal_text(saved, {part(1), part(2)}));
    } else {
      EXPECT_EQ(journal->header, current);
      EXPECT_TRUE(journal->parts.empty());
      EXPECT_EQ(log.find("resuming"), std::string::npos) << log;
      // The two old part lines are gone, since parts of another source or upload must not count
      // for this one.
      EXPECT_EQ(qv::testing::read_file(path), serialize_journal_header(current));
      // The replacement is readable and writable by its owner alone, whatever mode the file had
      // before.
      EXPECT_EQ(qv::testing::file_mode(path), 0600u);
    }
    run(remove_transfer_journal(std::move(*journal)));
    EXPECT_FALSE(fs::exists(path));
  }
}

TEST_F(StoreTest, UnusableSavedJournalsAreReplacedSilently) {
  const JournalHeader h = download_header();
  JournalHeader v3 = h;
  v3.version = 3;
  // The last two are bytes that are not valid UTF-8 and an empty file. The explicit length takes
  // exactly three bytes.
  const std::string cases[] = {serialize_journal_header(v3), "{broken\n", std::string("\xff\xfe\n", 3), ""};
  for (const std::string& text : cases) {
    fs::create_directories(dir());
    qv::testing::write_file(dir() / journal_file_name(h), text);
    ::testing::internal::CaptureStderr();
    // The journal ends with each round and frees its name; if it were kept, the next open in this
    // store would wait for it.
    auto journal = run(open_transfer_journal(h, store));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(journal.has_value());
    EXPECT_TRUE(journal->parts.empty());
    EXPECT_EQ(qv::testing::read_file(journal->path()), serialize_journal_header(h));
    // Replacing an unusable journal is normal work here and leaves no line in the log.
    EXPECT_EQ(log.find("transfer::journal"), std::string::npos) << log;
  }
}

// With no saved journal the open writes nothing; the first record writes the whole file
// durably, and removing a journal that never reached the disk takes no step at all.
TEST_F(StoreTest, AJournalWithNothingRecordedIsNeverWritten) {
  auto journal = run(open_transfer_journal(download_header(), store));
  ASSERT_TRUE(journal.has_value());
  EXPECT_FALSE(journal->on_disk());
  EXPECT_FALSE(journal->has_append_handle());
  // Creating the folder is the one step of a first open; the file waits until there is something
  // to record.
  EXPECT_EQ(ops->steps(), std::vector<std::string>{"mkdir"});
  EXPECT_TRUE(names().empty());
  ops->clear();
  run(remove_transfer_journal(std::move(*journal)));
  EXPECT_TRUE(ops->steps().empty());
  EXPECT_TRUE(names().empty());

  // Once the folder was listed, an open that finds nothing saved takes no step at all. The
  // first record: header and part through the temporary file, the entry synced, then the
  // handle the next appends use.
  journal = run(open_transfer_journal(download_header(), store));
  ASSERT_TRUE(journal.has_value());
  EXPECT_TRUE(ops->steps().empty());
  ops->clear();
  ASSERT_TRUE(run(append_journal_part(*journal, part(2))).has_value());
  const std::string name = journal->path().filename().string();
  EXPECT_EQ(ops->steps(), (std::vector<std::string>{"write " + name + ".tmp", "rename", "syncdir", "open " + name}));
  EXPECT_TRUE(journal->on_disk());
  EXPECT_EQ(qv::testing::read_file(journal->path()), journal_text(download_header(), {part(2)}));
  EXPECT_EQ(qv::testing::file_mode(journal->path()), 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{name});
  ops->clear();
  ASSERT_TRUE(run(append_journal_part(*journal, part(3))).has_value());
  // With the file and its handle in place, a further part costs a single append and no new
  // temporary file.
  EXPECT_EQ(ops->steps(), std::vector<std::string>{"append"});
  run(remove_transfer_journal(std::move(*journal)));
  EXPECT_TRUE(names().empty());

  // The same with the run's own blocking steps: they run, and the open looks at nothing else.
  struct Steps final : JournalOpenSteps {
    std::vector<std::string> ran;
    // Notes the call and reports success, so the open goes on with the header unchanged.
    std::expected<void, CoreError> before_open(JournalHeader&) override {
      ran.push_back("before");
      return {};
    }
    void after_open() override { ran.push_back("after"); }
  };
  auto steps = std::make_shared<Steps>();
  ops->clear();
  journal = run(open_transfer_journal(download_header(), store, steps));
  ASSERT_TRUE(journal.has_value());
  EXPECT_FALSE(journal->on_disk());
  // Both steps run, in this order, even though no journal file is read or written in between.
  EXPECT_EQ(steps->ran, (std::vector<std::string>{"before", "after"}));
  EXPECT_TRUE(ops->steps().empty());
  run(remove_transfer_journal(std::move(*journal)));

  // A saved journal that an earlier run left present but unusable is still replaced at the open.
  fs::create_directories(dir());
  qv::testing::write_file(dir() / name, "{broken\n");
  // A store of its own is needed because the fixture's store listed the folder before this file
  // was put there.
  JournalStore started{dir(), ops};
  journal = run(open_transfer_journal(download_header(), started));
  ASSERT_TRUE(journal.has_value());
  // Here the open itself writes the file, unlike the opens above that found nothing saved.
  EXPECT_TRUE(journal->on_disk());
  EXPECT_EQ(qv::testing::read_file(dir() / name), serialize_journal_header(download_header()));
}

TEST_F(StoreTest, AppendCountsOnlyAfterTheDataSync) {
  auto journal = run(open_transfer_journal(download_header(), store));
  ASSERT_TRUE(journal.has_value());
  // The first part creates the file and its handle, so that the next one takes the plain append
  // step that is made to fail below.
  ASSERT_TRUE(run(append_journal_part(*journal, part(2))).has_value());
  ops->clear();

  // A failed write or sync leaves the part out of memory; appending it again writes it.
  ops->fail("append");
  ::testing::internal::CaptureStderr();
  auto failed = run(append_journal_part(*journal, part(1)));
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Could not save transfer progress to the app data folder.");
  EXPECT_EQ(failed.error().kind(), CoreErrorKind::Internal);
  EXPECT_NE(log.find("could not write the transfer journal"), std::string::npos) << log;
  EXPECT_NE(log.find("path=\""), std::string::npos) << log;
  // Memory may hold no more than the disk does: counting part 1 here would make a later run skip
  // data it has no record of.
  EXPECT_EQ(journal->parts, std::vector<JournalPart>{part(2)});
  ASSERT_TRUE(run(append_journal_part(*journal, part(1))).has_value());
  EXPECT_EQ(journal->parts, (std::vector<JournalPart>{part(2), part(1)}));

  // A number already recorded succeeds without writing, and the first record stays.
  ops->clear();
  // The number alone decides. This part differs in its second value, and the record of part 2
  // written first stays.
  ASSERT_TRUE(run(append_journal_part(*journal, part(2, 7))).has_value());
  EXPECT_TRUE(ops->steps().empty());
  // Parts stand in the order they were recorded, 2 before 1, and are not sorted.
  EXPECT_EQ(qv::testing::read_file(journal->path()), journal_text(download_header(), {part(2), part(1)}));
}

TEST_F(StoreTest, RewriteGoesThroughTheTemporaryFileAndLeavesNone) {
  auto journal = run(open_transfer_journal(upload_header(), store));
  ASSERT_TRUE(journal.has_value());
  // The first id creates the file, and the part after it gives the rewrite something to carry
  // over. The second id is the rewrite being tested.
  ASSERT_TRUE(run(journal_record_upload_id(*journal, "first")).has_value());
  ASSERT_TRUE(run(append_journal_part(*journal, part(1))).has_value());
  ops->clear();
  ASSERT_TRUE(run(journal_record_upload_id(*journal, "second")).has_value());
  const std::string name = journal->path().filename().string();
  // The handle is reopened before the directory is synced, the reverse of the order at a first
  // record. It has to be reopened because the rename put a new file under the name, and the old
  // handle would still write to the replaced one.
  EXPECT_EQ(ops->steps(), (std::vector<std::string>{"write " + name + ".tmp", "rename", "open " + name, "syncdir"}));
  JournalHeader expected = upload_header();
  expected.upload_id = "second";
  EXPECT_EQ(qv::testing::read_file(journal->path()), journal_text(expected, {part(1)}));
  EXPECT_EQ(names(), std::vector<std::string>{name});
  EXPECT_EQ(qv::testing::file_mode(journal->path()), 0600u);
  // Appends go to the new file after the rewrite.
  ASSERT_TRUE(run(append_journal_part(*journal, part(2))).has_value());
  EXPECT_EQ(qv::testing::read_file(journal->path()), journal_text(expected, {part(1), part(2)}));
}

TEST_F(StoreTest, FailedRewritesKeepTheOldFileAndReportOneText) {
  struct Case {
    const char* fail;
    // Tells whether the journal can append at once or has to open its file first.
    bool handle_after;
    // Tells whether the file under the journal's name is already the rewritten one.
    bool new_on_disk;
  };
  const Case cases[] = {
      {"write", true, false},   // the old journal and its handle stay
      {"rename", true, false},  // the handle reopened on the old journal
      {"open", false, true},    // renamed, but no handle until the next append
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    // The failing step serves as the key, which gives each case a journal file of its own.
    auto journal = run(open_transfer_journal(upload_header(c.fail), store));
    ASSERT_TRUE(journal.has_value());
    ASSERT_TRUE(run(append_journal_part(*journal, part(1))).has_value());
    const std::string before = qv::testing::read_file(journal->path());
    // Emptying the list in memory makes the two versions differ: the old file has a line for part
    // 1, the new one is the header alone. The text on disk then shows which of them survived.
    journal->parts.clear();
    ops->fail(c.fail);
    auto rewritten = run(rewrite_transfer_journal(*journal));
    ASSERT_FALSE(rewritten.has_value());
    EXPECT_EQ(rewritten.error().message(), "Could not save transfer progress to the app data folder.");
    EXPECT_EQ(journal->has_append_handle(), c.handle_after);
    EXPECT_EQ(qv::testing::read_file(journal->path()),
              c.new_on_disk ? serialize_journal_header(upload_header(c.fail)) : before);
    // After a failed write the temporary file is not checked; the other two cases must leave none.
    if (std::string(c.fail) != "write") {
      EXPECT_FALSE(fs::exists(journal->path().string() + ".tmp"));
    }
    // The next append reopens the file when it has no handle.
    ASSERT_TRUE(run(append_journal_part(*journal, part(3))).has_value());
    EXPECT_TRUE(journal->has_append_handle());
    run(remove_transfer_journal(std::move(*journal)));
  }
}

TEST_F(StoreTest, RecordedUploadIdStaysInMemoryWhenTheRewriteFails) {
  auto journal = run(open_transfer_journal(upload_header(), store));
  ASSERT_TRUE(journal.has_value());
  ops->fail("write");
  EXPECT_FALSE(run(journal_record_upload_id(*journal, "u-9")).has_value());
  // The id is set before the write and kept when that fails. The service already has this upload,
  // so forgetting the id would leave nothing to abort or resume it with.
  EXPECT_EQ(journal->header.upload_id, "u-9");
  // The write fails before the rename, so nothing has appeared under the journal's name.
  EXPECT_FALSE(fs::exists(journal->path()));
  EXPECT_FALSE(journal->on_disk());
  // The next record writes the file with the id.
  ASSERT_TRUE(run(append_journal_part(*journal, part(1))).has_value());
  JournalHeader expected = upload_header();
  expected.upload_id = "u-9";
  EXPECT_EQ(qv::testing::read_file(journal->path()), journal_text(expected, {part(1)}));
}

TEST_F(StoreTest, OpenFailuresLogAndAnswerTheirTexts) {
  struct Case {
    const char* fail;
    const char* log;
    const char* text;
    bool saved;  // an unusable journal is there to be replaced
  };
  const Case cases[] = {
      {"mkdir", "could not create the journal dir", "Could not use the app data folder for transfer progress.", false},
      {"write", "could not open the transfer journal", "Could not use the app data folder for transfer progress.", true},
      {"rename", "could not open the transfer journal", "Could not use the app data folder for transfer progress.", true},
      {"open", "could not open the transfer journal", "Could not use the app data folder for transfer progress.", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    fs::remove_all(dir());
    // Each case needs a store that has not seen the folder yet, since the folder has just been
    // removed and its creation is one of the steps to fail.
    JournalStore fresh(temp.path() / "transfers", ops);
    if (c.saved) {
      // An open that finds nothing saved does not write, so the write, rename and open failures
      // need an unusable journal to replace.
      fs::create_directories(dir());
      qv::testing::write_file(dir() / journal_file_name(download_header()), "{broken\n");
    }
    ops->fail(c.fail);
    ::testing::internal::CaptureStderr();
    auto journal = run(open_transfer_journal(download_header(), fresh));
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(journal.has_value());
    EXPECT_EQ(journal.error().message(), c.text);
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    // Set before anything else, failure or not.
    EXPECT_TRUE(fresh.opened.load());
    // A failed rename leaves its temporary file; a failed open the new header-only journal.
    const std::string name = journal_file_name(download_header());
    // The file step had succeeded by then, so the leftover is a complete temporary file beside the
    // old journal.
    if (std::string(c.fail) == "rename") {
      EXPECT_TRUE(fs::exists(dir() / (name + ".tmp")));
    }
    if (std::string(c.fail) == "open") {
      EXPECT_EQ(qv::testing::read_file(dir() / name), serialize_journal_header(download_header()));
    }
  }
}

// A journal first written by its first record fails that record, with the write's text; the
// part does not count, and recording it again writes it.
TEST_F(StoreTest, FirstRecordFailuresLeaveThePartUnrecorded) {
  struct Case {
    // The step of the first whole-file write that goes wrong.
    const char* fail;
    bool file_after;  // the file is in place, with the part's line, but had no handle
    // Just a failed rename leaves the temporary file: the write had finished, and the move to the
    // final name had not.
    bool temp_after;
  };
  const Case cases[] = {{"write", false, false}, {"rename", false, true}, {"syncdir", true, false},
                        {"open", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    // Also removes what the round before left behind, such as the file of the directory sync case.
    fs::remove_all(dir());
    auto journal = run(open_transfer_journal(download_header(), store));
    ASSERT_TRUE(journal.has_value());
    ops->fail(c.fail);
    ::testing::internal::CaptureStderr();
    auto failed = run(append_journal_part(*journal, part(1)));
    const std::string log = ::testing::internal::GetCapturedStderr();
    const std::string name = journal_file_name(download_header());
    if (std::string(c.fail) == "syncdir") {
      // A directory sync that fails is ignored, as for every whole-file write.
      ASSERT_TRUE(failed.has_value());
      EXPECT_EQ(journal->parts, std::vector<JournalPart>{part(1)});
      // Skips the checks for a failed record and the removal; the journal is dropped at the end of
      // the round.
      continue;
    }
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), "Could not save transfer progress to the app data folder.");
    EXPECT_NE(log.find("could not write the transfer journal"), std::string::npos) << log;
    // The part stays out of memory even in the open case, where its line is already in the file.
    EXPECT_TRUE(journal->parts.empty());
    EXPECT_EQ(fs::exists(dir() / name), c.file_after);
    EXPECT_EQ(fs::exists(dir() / (name + ".tmp")), c.temp_after);
    ASSERT_TRUE(run(append_journal_part(*journal, part(1))).has_value());
    EXPECT_EQ(journal->parts, std::vector<JournalPart>{part(1)});
    const std::string text = qv::testing::read_file(dir() / name);
    // After a failed open the file already holds the line for part 1, so recording it again may
    // write a second one. Either text is accepted, because the reader keeps the first of two lines
    // with the same number and the journal still reads as one part.
    EXPECT_TRUE(text == journal_text(download_header(), {part(1)}) ||
                (c.file_after && text == journal_text(download_header(), {part(1), part(1)})))
        << text;
    run(remove_transfer_journal(std::move(*journal)));
    EXPECT_TRUE(names().empty());
  }
}

TEST_F(StoreTest, ResumedJournalThatCannotBeOpenedIsLeftUnchanged) {
  const JournalHeader h = download_header();
  fs::create_directories(dir());
  const fs::path path = dir() / journal_file_name(h);
  qv::testing::write_file(path, journal_text(h, {part(1)}));
  // The saved journal fits the plan, so the open has nothing to write and goes on to open the file
  // for appending, which fails.
  ops->fail("open");
  auto journal = run(open_transfer_journal(h, store));
  ASSERT_FALSE(journal.has_value());
  EXPECT_EQ(journal.error().message(), "Could not use the app data folder for transfer progress.");
  // The progress of the earlier run has to survive, so a later open can still resume it.
  EXPECT_EQ(qv::testing::read_file(path), journal_text(h, {part(1)}));
}

TEST_F(StoreTest, RemoveTakesTheTemporaryFileAndToleratesAMissingJournal) {
  auto journal = run(open_transfer_journal(download_header(), store));
  ASSERT_TRUE(journal.has_value());
  ASSERT_TRUE(run(append_journal_part(*journal, part(1))).has_value());
  const fs::path path = journal->path();
  // Put there by hand, because a first record that succeeds leaves no temporary file.
  qv::testing::write_file(path.string() + ".tmp", "left over");
  // The journal file vanishes while its handle is open. Removal must not stop there, or the
  // temporary file would stay.
  fs::remove(path);
  run(remove_transfer_journal(std::move(*journal)));
  EXPECT_TRUE(names().empty());
}

// Two runs of one transfer identity: the second open waits until the first journal is dropped,
// and then resumes what the first left.
TEST_F(StoreTest, SecondOpenOfOneJournalWaitsForTheFirstToBeDropped) {
  const JournalHeader h = download_header();
  auto first = run(open_transfer_journal(h, store));
  ASSERT_TRUE(first.has_value());
  // Recorded so the second open has something to resume; its answer then tells a resumed journal
  // from a fresh one.
  ASSERT_TRUE(run(append_journal_part(*first, part(1))).has_value());

  // Another identity is not held up.
  auto other = run(open_transfer_journal(download_header("docs/other.bin"), store));
  // Kept open to the end, which is why one name is still held in the last check.
  ASSERT_TRUE(other.has_value());

  std::promise<std::size_t> second_parts;
  // The coroutine uses the lambda's captures after it suspends, so the lambda has a name and stays
  // alive until the test has received the answer.
  auto second = [&]() -> boost::asio::awaitable<void> {
    // Stands for an open that failed: 0 would be a fresh journal and 1 a resumed one.
    std::size_t parts = 99;
    {
      // The inner block drops this journal before the promise is set. Without it the count of held
      // names could be read while the second run still holds its own.
      auto journal = co_await open_transfer_journal(h, store);
      if (journal) parts = journal->parts.size();
    }
    second_parts.set_value(parts);
  };
  runtime.spawn(second());
  auto waiting = second_parts.get_future();
  // Until the opener has queued behind the first run, or (when nothing holds it back) finished.
  const std::string name = journal_file_name(h);
  while (store.locks->users(name) < 2 && waiting.wait_for(0s) != std::future_status::ready) std::this_thread::yield();
  // A timeout means no answer yet, so the second open is still waiting for the name.
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(store.locks->try_acquire(name), nullptr);

  { TransferJournal dropped = std::move(*first); }
  // Dropping the first journal is enough to let the second go on, and it finds the one part
  // recorded before.
  EXPECT_EQ(waiting.get(), 1u);
  EXPECT_EQ(store.locks->held_count(), 1u);  // only `other`
}

TEST_F(StoreTest, ReplacingAJournalGivesUpItsUpload) {
  std::vector<JournalHeader> aborted;
  // The coroutine takes the header by value and so owns it, whatever becomes of the caller's copy.
  store.abort_replaced = [&aborted](JournalHeader h) -> boost::asio::awaitable<void> {
    aborted.push_back(std::move(h));
    co_return;
  };
  JournalHeader saved = upload_header();
  saved.upload_id = "old-upload";
  fs::create_directories(dir());
  qv::testing::write_file(dir() / journal_file_name(saved), journal_text(saved, {part(1)}));

  // Resumed: nothing aborted.
  auto resumed = run(open_transfer_journal(upload_header(), store));
  ASSERT_TRUE(resumed.has_value());
  EXPECT_TRUE(aborted.empty());
  // Assigning an error destroys the journal held until now and frees its name. Otherwise the next
  // open would wait for a journal that this same test is holding.
  resumed = std::unexpected(CoreError::internal("x"));

  // The file changed: the old upload is given up and the journal replaced.
  JournalHeader changed = upload_header();
  // The file name stays the same while the source no longer matches, which is the case where a
  // saved upload has to be given up.
  changed.source_modified_nanos = 5;
  auto fresh = run(open_transfer_journal(changed, store));
  ASSERT_TRUE(fresh.has_value());
  ASSERT_EQ(aborted.size(), 1u);
  // The hook gets the saved header, not the new one, which has no upload id to abort.
  EXPECT_EQ(aborted[0].upload_id, "old-upload");
  EXPECT_EQ(qv::testing::read_file(fresh->path()), serialize_journal_header(changed));
}

}  // namespace
}  // namespace qv::transfer::jtest
