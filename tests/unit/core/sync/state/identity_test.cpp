/*
 * Checks how a job is tied to one AWS account through identity.json. load_job_identity reads the
 * record into a JobIdentity, and confirm_job_identity then compares an account id with it, writing
 * the id when none is recorded. A differing id or an unreadable record refuses the run and leaves
 * the file alone, whereas a failed write is merely logged. A run without an id passes in every
 * state tested here and writes nothing, so tests make that call first and the real id second.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "core/sync/state/job_identity.h"
#include "tests/unit/core/sync/jobs/sync_test_support.h"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;
using qv::testing::read_file;
using qv::testing::write_file;
using testing::captured_log;
using testing::contains;

class IdentityTest : public testing::SyncTest {
 protected:
  fs::path file() const { return dir.path() / "identity.json"; }
};

TEST_F(IdentityTest, TheFirstRunWithAnAccountRecordsItAndLaterRunsCompareByteForByte) {
  JobIdentity identity = load_job_identity(dir.path());
  // Without an id there is nothing to compare or record, so no file appears.
  EXPECT_TRUE(confirm_job_identity(identity, std::nullopt));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(confirm_job_identity(identity, "111122223333"));
  EXPECT_EQ(read_file(file()), "{\"version\":1,\"confirmedAccountId\":\"111122223333\"}\n");

  // Loads afresh so that the comparison uses what reached the disk, not the id still held in
  // memory.
  JobIdentity again = load_job_identity(dir.path());
  EXPECT_TRUE(confirm_job_identity(again, "111122223333"));
  auto refused = confirm_job_identity(again, "444455556666");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CoreError::account_mismatch("111122223333", "444455556666",
                                        "This sync job was set up for a different AWS account than the one its account "
                                        "now signs in to. Check the account's credentials, or remove the job and create "
                                        "it again for the account you want."));
  // The refused id must not replace the recorded one, or the next run with the wrong account would
  // pass.
  EXPECT_EQ(read_file(file()), "{\"version\":1,\"confirmedAccountId\":\"111122223333\"}\n");
}

TEST_F(IdentityTest, AFileThatRecordsNothingIsReplacedKeepingItsOtherKeys) {
  struct Case {
    std::string text;
    std::string logged;  // empty: nothing logged
    std::string written;
  };
  // The first case is well formed with a null id, so it loads silently and keeps its other keys,
  // sorted, while version 3 is rewritten as 1. The others are malformed: no version, a numeric id,
  // a second document. An id in a malformed file isn't used, so the 9 causes no mismatch with the
  // later 1.
  const std::vector<Case> cases = {
      {R"({"version":3,"confirmedAccountId":null,"z":[1],"b":{"c":2}})", "",
       R"({"version":1,"confirmedAccountId":"1","b":{"c":2},"z":[1]})"},
      {R"({"confirmedAccountId":"9"})", "a sync job's identity file is malformed; nothing is recorded",
       R"({"version":1,"confirmedAccountId":"1"})"},
      {R"({"version":1,"confirmedAccountId":7})", "malformed", R"({"version":1,"confirmedAccountId":"1"})"},
      {R"({"version":1}{})", "malformed", R"({"version":1,"confirmedAccountId":"1"})"},
  };
  for (const Case& c : cases) {
    write_file(file(), c.text);
    JobIdentity identity;
    const std::string logged = captured_log([&] { identity = load_job_identity(dir.path()); });
    EXPECT_FALSE(identity.confirmed_account_id);
    if (c.logged.empty()) EXPECT_EQ(logged, "");
    else EXPECT_TRUE(contains(logged, c.logged)) << logged;
    // A run without an account id leaves the file as it is.
    EXPECT_TRUE(confirm_job_identity(identity, std::nullopt));
    EXPECT_EQ(read_file(file()), c.text);
    EXPECT_TRUE(confirm_job_identity(identity, "1"));
    EXPECT_EQ(read_file(file()), c.written + "\n");
  }
}

// A record that cannot be read may name another account, so the job must not run nor rewrite it.
TEST_F(IdentityTest, ARecordThatCannotBeReadIsAMismatchAndIsLeftAlone) {
  struct Case {
    std::string name;
    std::function<void()> make;
    std::string logged;
  };
  // Otherwise valid and naming another account. The padding alone is as long as the bound, so the
  // whole text is sure to exceed it.
  const std::string padded =
      R"({"version":1,"confirmedAccountId":"999988887777","pad":")" + std::string(kMaxIdentityFileBytes, 'x') + "\"}";
  // An ordinary blocking open of the FIFO would hang, as nothing writes to it. The link leads to a
  // record naming account 1, the very id confirmed below, so following it would let the run pass
  // and fail the test.
  const std::vector<Case> cases = {
      {"over the bound", [&] { write_file(file(), padded); }, "skipped for its size"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0); }, "cannot read a sync job's identity"},
      {"a folder", [&] { fs::create_directory(file()); }, "cannot read a sync job's identity"},
      {"a link", [&] {
         write_file(dir.path() / "elsewhere.json", R"({"version":1,"confirmedAccountId":"1"})");
         fs::create_symlink(dir.path() / "elsewhere.json", file());
       }, "cannot read a sync job's identity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the previous case made, including a folder. A link is removed itself and its
    // target stays.
    fs::remove_all(file());
    c.make();
    JobIdentity identity;
    const std::string logged = captured_log([&] { identity = load_job_identity(dir.path()); });
    EXPECT_TRUE(contains(logged, c.logged)) << logged;
    // Even an unreadable record doesn't stop a run that has no id to compare.
    EXPECT_TRUE(confirm_job_identity(identity, std::nullopt));
    auto refused = confirm_job_identity(identity, "1");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreErrorKind::AccountMismatch);
    EXPECT_FALSE(identity.confirmed_account_id);
    // symlink_status doesn't follow the link, so just the oversized case is a regular file here.
    // The short circuit also keeps read_file away from the FIFO, where it could block.
    EXPECT_TRUE(fs::symlink_status(file()).type() != fs::file_type::regular || read_file(file()) == padded);
  }
}

TEST_F(IdentityTest, AFailedRecordIsOnlyLogged) {
  // A directory under the .new name gets in the way of the write, so recording the id fails while
  // loading still works.
  fs::create_directory(dir.path() / "identity.json.new");
  JobIdentity identity = load_job_identity(dir.path());
  std::expected<void, CoreError> confirmed;
  const std::string logged = captured_log([&] { confirmed = confirm_job_identity(identity, "1"); });
  EXPECT_TRUE(confirmed);
  EXPECT_TRUE(contains(logged, "could not record which AWS account a sync job ran against")) << logged;
  // The id is kept in memory although the write failed, so later calls with this object still have
  // an account to compare with.
  EXPECT_EQ(identity.confirmed_account_id, "1");
}

}  // namespace
}  // namespace qv::sync
