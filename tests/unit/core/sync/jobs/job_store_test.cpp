/*
 * Tests how the saved sync jobs are loaded, edited and written back as JSON. Loading ends in one
 * of three ways: the jobs are read, a malformed file is renamed out of the way and the list starts
 * empty, or the file stays put and the store refuses edits. Edits go through the store's write,
 * which takes a function from the old list to the new one and changes memory and file together or
 * not at all. Most tests prepare a file in the temporary directory, load it with a fixed clock,
 * then compare the snapshot, the log and the bytes on disk.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/sync/jobs/job_store.h"
#include "core/sync/jobs/jobs_file.h"
#include "tests/unit/core/sync/jobs/sync_test_support.h"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::write_file;
using testing::captured_log;
using testing::contains;
using testing::sample_job;

// A fixed time, because the name given to a malformed file contains it and the tests must know
// that name beforehand.
constexpr std::int64_t kNow = 1750000000123;
const std::string kUnreadable =
    "The saved sync jobs could not be read, so they were not changed. Restart Quorvane, or move sync-jobs.json out of "
    "Quorvane's data folder to start without them.";
const std::string kNewer =
    "The saved sync jobs were written by a newer version of Quorvane, so they were not changed. Update Quorvane to "
    "edit them.";

// The argument goes in front of "jobs" as it stands, so it must bring its own trailing comma. The
// negative createdAt is deliberate: it has to load like any other.
std::string one_job_file(const std::string& version_member) {
  return "{" + version_member +
         "\"jobs\":[{\"jobId\":\"sync-1\",\"accountContextId\":\"acct-1\",\"bucket\":\"b\",\"prefix\":\"p/\","
         "\"folder\":\"/data/a\",\"direction\":\"Upload\",\"intervalSecs\":60,\"enabled\":false,\"createdAt\":-5}]}";
}

class JobStoreTest : public testing::SyncTest {
 protected:
  fs::path file() const { return dir.path() / "sync-jobs.json"; }
  // Each call builds a new store from the directory, so loading a second time shows what was
  // really saved and not what the first store remembers.
  std::shared_ptr<SyncJobStore> load(std::shared_ptr<JobsFileOps> ops = nullptr) {
    return load_jobs_store(dir.path(), std::move(ops), [] { return kNow; });
  }
  // The edit receives the list by value and returns the new one, so nothing changes in the store
  // until write accepts the result.
  static std::expected<void, CoreError> add(SyncJobStore& store, StoredJob job) {
    return store.write([&](std::vector<StoredJob> jobs) -> std::expected<std::vector<StoredJob>, CoreError> {
      jobs.push_back(job);
      return jobs;
    });
  }
  // Erasing from an empty vector is undefined, so use this on a list with a job in it or on a
  // store that refuses before it runs the edit.
  static std::expected<void, CoreError> drop_first(SyncJobStore& store) {
    return store.write([](std::vector<StoredJob> jobs) -> std::expected<std::vector<StoredJob>, CoreError> {
      jobs.erase(jobs.begin());
      return jobs;
    });
  }
  // With n = 0 the name has no number after the time; the next ones end in "-1", "-2" and so on.
  fs::path corrupt(int n = 0) const {
    std::string name = "sync-jobs.json.corrupt-" + std::to_string(kNow);
    if (n > 0) name += "-" + std::to_string(n);
    return dir.path() / name;
  }
};

TEST_F(JobStoreTest, WritesThePrettyFormWithKeptKeysAfterTheKnownOnesInKeyOrder) {
  // Version 0, the unknown keys and their order are all chosen to differ from the output. The
  // rewrite brings the version to 1, puts known keys first and sorts the kept ones by byte, which
  // places "Extra" before "note" because capitals sort first.
  write_file(file(),
             "{\"zeta\":[1,{}],\"jobs\":[{\"jobId\":\"sync-1\",\"accountContextId\":\"acct-1\",\"bucket\":\"b\","
             "\"prefix\":\"p/\",\"folder\":\"/data/a\",\"direction\":\"Upload\",\"intervalSecs\":60,\"enabled\":false,"
             "\"createdAt\":-5,\"note\":\"x\",\"Extra\":[]}],\"version\":0,\"alpha\":null}");
  auto store = load();
  ASSERT_EQ(store->snapshot().size(), 1u);
  EXPECT_EQ(store->snapshot()[0].direction, SyncDirection::Upload);
  // Adding one job rewrites the whole file, so the unknown keys of the job already there must
  // survive as well.
  ASSERT_TRUE(add(*store, sample_job("sync-2", "/data/b")));
  EXPECT_EQ(read_file(file()), R"({
  "version": 1,
  "jobs": [
    {
      "jobId": "sync-1",
      "accountContextId": "acct-1",
      "bucket": "b",
      "prefix": "p/",
      "folder": "/data/a",
      "direction": "Upload",
      "intervalSecs": 60,
      "enabled": false,
      "createdAt": -5,
      "Extra": [],
      "note": "x"
    },
    {
      "jobId": "sync-2",
      "accountContextId": "acct-1",
      "bucket": "b",
      "prefix": "p/",
      "folder": "/data/b",
      "direction": "TwoWay",
      "intervalSecs": 300,
      "enabled": true,
      "createdAt": 1700000000000
    }
  ],
  "alpha": null,
  "zeta": [
    1,
    {}
  ]
}
)");
  // Read back, the written file is the same list.
  EXPECT_EQ(load()->snapshot(), store->snapshot());
}

TEST_F(JobStoreTest, LoadingDecidesBetweenJobsNewerFilesAndMalformedOnes) {
  enum class Outcome { Jobs, Newer, SetAside };
  struct Case {
    std::string text;
    Outcome outcome;
    // Stays 0 for newer and malformed files, from which no job may be taken over, not even the
    // valid ones.
    std::size_t jobs = 0;
  };
  // Left without its closing brace, so that a case can end the object or first append another
  // member, such as a second "bucket".
  const std::string job = R"({"jobId":"j","accountContextId":"a","bucket":"b","prefix":"","folder":"/f",)"
                          R"("direction":"TwoWay","intervalSecs":60,"enabled":true,"createdAt":0)";
  // Any whole number above 1 counts as newer, even 18446744073709551615, the largest 64-bit value,
  // and the jobs are then not looked at. A text, a fraction, an exponent or a negative number is
  // malformed instead. Two jobs with the same id still load, but a repeated key or one incomplete
  // job sets the entire file aside. 4294967296 is one more than 32 unsigned bits can hold.
  const std::vector<Case> cases = {
      {one_job_file("\"version\":0,"), Outcome::Jobs, 1},
      {one_job_file("\"version\":1,"), Outcome::Jobs, 1},
      {" \t\r\n{\"version\":1}\n ", Outcome::Jobs, 0},
      {one_job_file("\"version\":2,"), Outcome::Newer},
      {"{\"version\":1000,\"jobs\":\"not even jobs\"}", Outcome::Newer},
      {"{\"version\":1099511627776}", Outcome::Newer},
      {"{\"version\":18446744073709551615}", Outcome::Newer},
      {"{\"version\":\"2\"}", Outcome::SetAside},
      {"{\"version\":2.5}", Outcome::SetAside},
      {"{\"version\":2e0}", Outcome::SetAside},
      {"{\"version\":-1}", Outcome::SetAside},
      {"{\"jobs\":[]}", Outcome::SetAside},
      {"", Outcome::SetAside},
      {"  \n", Outcome::SetAside},
      {"{\"version\":1} x", Outcome::SetAside},
      {"[1]", Outcome::SetAside},
      {"{\"version\":1,\"version\":1}", Outcome::SetAside},
      {"{\"version\":1,\"jobs\":[" + job + "}," + job + "}]}", Outcome::Jobs, 2},
      {"{\"version\":1,\"jobs\":[" + job + "},{\"jobId\":\"k\"}]}", Outcome::SetAside},
      {"{\"version\":1,\"jobs\":[" + job + ",\"bucket\":\"c\"}]}", Outcome::SetAside},
      {"{\"version\":1,\"jobs\":[" + job.substr(0, job.find("\"intervalSecs\"")) +
           "\"intervalSecs\":4294967296,\"enabled\":true,\"createdAt\":0}]}",
       Outcome::SetAside},
      {"{\"version\":1,\"jobs\":[" + job.substr(0, job.find("TwoWay")) +
           "twoway\",\"intervalSecs\":60,\"enabled\":true,\"createdAt\":0}]}",
       Outcome::SetAside},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir.path() / "x");
    // The clock is fixed, so a file set aside by the case before would occupy the expected name
    // and push this one to "-1".
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
    write_file(file(), c.text);
    std::shared_ptr<SyncJobStore> store;
    const std::string log = captured_log([&] { store = load(); });
    EXPECT_EQ(store->snapshot().size(), c.jobs) << c.text;
    switch (c.outcome) {
      case Outcome::Jobs:
        EXPECT_EQ(store->block(), StoreBlock::None) << c.text;
        // A readable file must load without a single log line.
        EXPECT_EQ(log, "") << c.text;
        break;
      case Outcome::Newer:
        EXPECT_EQ(store->block(), StoreBlock::Newer) << c.text;
        // The newer file must keep its exact bytes, since rewriting it here could lose what the
        // newer version stored.
        EXPECT_EQ(read_file(file()), c.text);
        EXPECT_TRUE(contains(log, "the sync jobs file was written by a newer version; not loading or changing it"))
            << log;
        break;
      case Outcome::SetAside:
        // Once the bad file is out of the way nothing is left to protect, so the store is empty
        // but open to edits.
        EXPECT_EQ(store->block(), StoreBlock::None) << c.text;
        EXPECT_FALSE(fs::exists(file())) << c.text;
        // The bytes are kept unchanged under the new name, so the user can still recover them.
        EXPECT_EQ(read_file(corrupt()), c.text);
        EXPECT_TRUE(contains(log, "the sync jobs file is malformed")) << log;
        EXPECT_TRUE(contains(log, "kept the unreadable sync jobs file and started from none")) << log;
        break;
    }
  }
}

TEST_F(JobStoreTest, AFileOfExactlyTheCapIsReadAndOneByteMoreIsSetAside) {
  const std::string body = "{\"version\":1}";
  for (std::size_t size : {kMaxJobsFileBytes, kMaxJobsFileBytes + 1}) {
    for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());
    // The padding is white space after the JSON value, which the parser accepts, so the size is
    // the sole difference between the two cases. The body takes 13 bytes and the spaces fill the
    // rest.
    write_file(file(), body + std::string(size - body.size(), ' '));
    std::shared_ptr<SyncJobStore> store;
    const std::string log = captured_log([&] { store = load(); });
    EXPECT_EQ(fs::exists(file()), size == kMaxJobsFileBytes) << size;
    EXPECT_EQ(contains(log, "the sync jobs file is implausibly large"), size > kMaxJobsFileBytes) << log;
    EXPECT_EQ(store->block(), StoreBlock::None);
    // Edits work in both cases, on the file that was read and after the oversized one was set
    // aside.
    EXPECT_TRUE(add(*store, sample_job("sync-2", "/data/b")));
  }
}

TEST_F(JobStoreTest, SetAsideTakesTheNextFreeNameAndSixteenTakenBlocksEveryChange) {
  write_file(file(), "{");
  write_file(corrupt(), "older");
  load();
  // The plain name was taken, so the file moved to the first numbered one and the older copy was
  // not overwritten.
  EXPECT_EQ(read_file(corrupt(1)), "{");
  EXPECT_EQ(read_file(corrupt()), "older");

  write_file(file(), "{");
  // The plain name and "-1" exist by now. Adding 2 to 15 makes sixteen, the number at which the
  // store stops looking for a free name.
  for (int n = 2; n <= 15; ++n) write_file(corrupt(n), "older");
  std::shared_ptr<SyncJobStore> store;
  const std::string log = captured_log([&] { store = load(); });
  EXPECT_TRUE(contains(log, "too many preserved sync job files; left the unreadable one in place")) << log;
  EXPECT_EQ(read_file(file()), "{");
  // With no name free, the bad file has to stay, and an edit would overwrite the sole copy. The
  // store therefore blocks edits.
  EXPECT_EQ(store->block(), StoreBlock::Unreadable);
  auto refused = add(*store, sample_job("sync-2", "/data/b"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::internal(kUnreadable));
  // The list is empty here, so the refusal must come before the edit, which would erase from an
  // empty vector.
  EXPECT_FALSE(drop_first(*store));
  EXPECT_EQ(read_file(file()), "{");
}

TEST_F(JobStoreTest, AFileThatCouldNotBeStatedReadOrMovedIsNeverReplaced) {
  struct Case {
    std::string name;
    std::string text;
    std::function<void(testing::FaultyJobsFileOps&)> fault;
    std::string logged;
  };
  // The first two files are valid, so the injected error alone causes the block. The rename case
  // needs a malformed file, because loading renames nothing else.
  const std::vector<Case> cases = {
      {"stat", one_job_file("\"version\":1,"), [](auto& ops) { ops.fail_size = std::errc::permission_denied; },
       "cannot stat the sync jobs file"},
      {"read", one_job_file("\"version\":1,"), [](auto& ops) { ops.fail_read = std::errc::io_error; },
       "cannot read the sync jobs file"},
      {"rename", "{", [](auto& ops) { ops.fail_rename = std::errc::read_only_file_system; },
       "could not set the unreadable sync jobs file aside"},
  };
  for (const Case& c : cases) {
    write_file(file(), c.text);
    auto ops = std::make_shared<testing::FaultyJobsFileOps>();
    c.fault(*ops);
    std::shared_ptr<SyncJobStore> store;
    const std::string log = captured_log([&] { store = load(ops); });
    EXPECT_TRUE(contains(log, c.logged)) << c.name << ": " << log;
    // A failed load leaves an empty list, and saving that would wipe out the jobs still in the
    // file. This is why the add below must be refused.
    EXPECT_TRUE(store->snapshot().empty()) << c.name;
    auto refused = add(*store, sample_job("sync-2", "/data/b"));
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error(), CoreError::internal(kUnreadable)) << c.name;
    // The file is still in place and unchanged, which also lets the next case write to the same
    // path without a cleanup.
    EXPECT_EQ(read_file(file()), c.text) << c.name;
  }
}

// Disabled so that an ordinary run skips it. The next test starts it by name in a child process
// and passes the directory in QV_JOBS_DIR.
TEST(Helpers, DISABLED_UnreadableJobsFile) {
  auto store = load_jobs_store(fs::path(qv::testing::env_or_die("QV_JOBS_DIR")));
  EXPECT_EQ(store->block(), StoreBlock::Unreadable);
  EXPECT_TRUE(store->snapshot().empty());
  // Returns the list unchanged: a blocked store refuses even an edit that would alter nothing.
  auto refused = store->write([](std::vector<StoredJob> jobs) { return std::expected<std::vector<StoredJob>, CoreError>(jobs); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::internal(kUnreadable));
}

TEST_F(JobStoreTest, AFileItsReaderMayNotOpenIsLeftAsItWas) {
  write_file(file(), one_job_file("\"version\":1,"));
  fs::permissions(file(), fs::perms(0600));
  qv::testing::ChildOptions options;
  // Mode 0600 lets just the owner read the file, so the load has to run as another user to be
  // denied. The check needs its own process for that.
  options.as_nobody = true;
  options.env = {{"QV_JOBS_DIR", dir.path().string()}};
  // The helper's expectations decide the child's exit code, so 0 means that they held there.
  EXPECT_EQ(qv::testing::run_helper("UnreadableJobsFile", options), 0);
  EXPECT_EQ(read_file(file()), one_job_file("\"version\":1,"));
}

TEST_F(JobStoreTest, ANewerFileRefusesEveryChangeBeforeTheEditRuns) {
  write_file(file(), one_job_file("\"version\":2,"));
  auto store = load();
  // Shows that the refusal comes before the edit and not merely before the save, so an edit with
  // side effects does nothing on a blocked store.
  bool ran = false;
  auto refused = store->write([&](std::vector<StoredJob> jobs) -> std::expected<std::vector<StoredJob>, CoreError> {
    ran = true;
    return jobs;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::internal(kNewer));
  EXPECT_FALSE(ran);
  EXPECT_EQ(read_file(file()), one_job_file("\"version\":2,"));
}

TEST_F(JobStoreTest, AFailedWriteChangesNeitherTheListNorTheFile) {
  auto store = load();
  ASSERT_TRUE(add(*store, sample_job("sync-1", "/data/a")));
  const std::string before = read_file(file());
  // A directory under the temporary file's name makes the write fail before the real file is
  // replaced.
  fs::create_directory(dir.path() / "sync-jobs.json.new");
  std::expected<void, CoreError> failed;
  const std::string log = captured_log([&] { failed = add(*store, sample_job("sync-2", "/data/b")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CoreError::internal("Could not save the sync jobs."));
  EXPECT_TRUE(contains(log, "ERROR quorvane_core::sync::store: could not write the sync jobs")) << log;
  // The list in memory must not run ahead of the disk, so the second job is absent from both.
  EXPECT_EQ(store->snapshot().size(), 1u);
  EXPECT_EQ(read_file(file()), before);
}

TEST_F(JobStoreTest, AListOverFiftyCanBeEditedAndShrunkButNeverGrown) {
  std::vector<StoredJob> jobs;
  for (int i = 0; i < 51; ++i) jobs.push_back(sample_job("sync-" + std::to_string(i), "/data/" + std::to_string(i)));
  // Written directly, because the store itself would not let a list grow to 51, one above the
  // limit.
  write_file(file(), *encode_jobs_file(jobs, {}));
  auto store = load();
  ASSERT_EQ(store->snapshot().size(), 51u);
  auto grown = add(*store, sample_job("sync-x", "/data/x"));
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(), CoreError::invalid_input("jobs", "You can have at most 50 sync jobs. Remove one first."));
  // The limit applies to growth and not to the size as such: at 51 jobs, switching one off keeps
  // the count and is accepted.
  auto edited = store->write([](std::vector<StoredJob> list) -> std::expected<std::vector<StoredJob>, CoreError> {
    list[3].enabled = false;
    return list;
  });
  EXPECT_TRUE(edited);
  ASSERT_TRUE(drop_first(*store));
  EXPECT_EQ(load()->snapshot().size(), 50u);
  // Now at exactly 50, one more would exceed the limit again, so the add is refused as it was at
  // 51.
  EXPECT_FALSE(add(*store, sample_job("sync-y", "/data/y")));
}

TEST_F(JobStoreTest, AStoreWithoutADirectoryKeepsItsJobsInMemory) {
  // Without a directory there is no file to load or save, yet edits must still succeed and show in
  // the snapshot.
  auto store = load_jobs_store(std::nullopt);
  ASSERT_TRUE(add(*store, sample_job("sync-1", "/data/a")));
  EXPECT_EQ(store->snapshot().size(), 1u);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(JobStoreTest, AFolderThatIsNotTextIsNotSaved) {
  auto store = load();
  std::expected<void, CoreError> failed;
  // The byte e9 on its own is not valid UTF-8, so the path cannot become a JSON string. Encoding
  // fails before any file is written, and the caller sees the same message as for a failed disk
  // write.
  const std::string log = captured_log([&] { failed = add(*store, sample_job("sync-1", "/data/caf\xe9")); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CoreError::internal("Could not save the sync jobs."));
  EXPECT_TRUE(contains(log, "a sync job could not be encoded")) << log;
  EXPECT_FALSE(fs::exists(file()));
}

}  // namespace
}  // namespace qv::sync
