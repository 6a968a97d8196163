/*
 * Checks the encoded account list byte for byte, then drives real saves into a directory through
 * ops_, which records each step, can make a named step fail and can hold a save after its
 * snapshot. A save makes the directory, writes and flushes a temporary file, renames it over
 * accounts.json and flushes the directory. The tests break that sequence at different points and
 * check that the earlier file survives and the temporary one is gone. The last test runs two saves
 * at once to check that they are written in the order of their snapshots.
 */
#include "core/accounts/registry/accounts_file_writer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "core/accounts/edit/add_account.h"
#include "core/accounts/edit/remove.h"
#include "core/accounts/registry/accounts_file.h"
#include "core/store/file_io.h"
#include "registry_fixture.h"

namespace qv::accounts {
namespace {

using test::RegistryTest;

// Sets the three members used in each record and leaves the rest at their defaults, so the encoded
// form shows how unset members are written.
AccountDef bare(std::string id, SourceDef source) {
  AccountDef def;
  def.id = std::move(id);
  def.display_name = "Name";
  def.source = std::move(source);
  return def;
}

// Fixes which unset members are written and which are left out. In the bare records region and
// endpoint appear as null, as does mfaSerial for a role, while empty locations, an unset confirmed
// id and an unset time do not appear at all. Members belonging to the source follow "source",
// after the shared ones.
TEST(AccountsFileEncoding, PrettyFormWithFixedKeyOrder) {
  AccountDef full = bare("acct-1", ProfileSource{"dev"});
  full.region = "eu-west-1";
  full.endpoint = EndpointConfig{"https://s3.example.com", true};
  full.locations = {ManualLocation{"l1", "b", "p/", std::nullopt}};
  full.confirmed_account_id = "123456789012";
  full.last_connected_at = 1700000000000;
  const std::vector<AccountDef> defs = {
      full,
      bare("acct-2", AccessKeySource{}),
      bare("acct-3", AssumeRoleSource{"acct-2", "arn:aws:iam::1:role/r", "quorvane", 3600, false, std::nullopt}),
  };
  // The comparison is exact, so indentation, key order and the lack of a final newline are all
  // part of the expected form.
  const std::string expected = R"({
  "version": 1,
  "accounts": [
    {
      "id": "acct-1",
      "displayName": "Name",
      "region": "eu-west-1",
      "endpoint": {
        "url": "https://s3.example.com",
        "forcePathStyle": true
      },
      "locations": [
        {
          "locationId": "l1",
          "bucket": "b",
          "prefix": "p/",
          "region": null
        }
      ],
      "confirmedAccountId": "123456789012",
      "lastConnectedAt": 1700000000000,
      "source": "Profile",
      "profileName": "dev"
    },
    {
      "id": "acct-2",
      "displayName": "Name",
      "region": null,
      "endpoint": null,
      "source": "AccessKey"
    },
    {
      "id": "acct-3",
      "displayName": "Name",
      "region": null,
      "endpoint": null,
      "source": "AssumeRole",
      "sourceAccountContextId": "acct-2",
      "roleArn": "arn:aws:iam::1:role/r",
      "roleSessionName": "quorvane",
      "durationSeconds": 3600,
      "hasExternalId": false,
      "mfaSerial": null
    }
  ]
})";
  const std::string text = encode_accounts_file(defs);
  EXPECT_EQ(text, expected);
  // What the writer writes, the loader reads back unchanged.
  auto loaded = accounts_from_file_read(std::expected<std::string, IoError>(text));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, defs);
  // An empty list stays on one line as [] instead of opening a bracket over two lines.
  EXPECT_EQ(encode_accounts_file({}), "{\n  \"version\": 1,\n  \"accounts\": []\n}");
}

// Adds nothing to the fixture but gives these tests a suite name of their own.
class AccountsFileWriterTest : public RegistryTest {};

// The flush before the rename keeps a crash from leaving accounts.json pointing at data that never
// reached the disk. The directory flush afterwards makes the rename itself durable. Swapping
// either pair would lose that guarantee while still producing the right file in a normal run,
// which is why the steps are compared and not just the result.
TEST_F(AccountsFileWriterTest, CreatesTheDirectoryFlushesBeforeRenameAndTheDirectoryAfter) {
  const mode_t old_mask = ::umask(022);
  // The mask is pinned to 022 so the mode check below does not depend on the shell running the
  // test: 0666 without 022 is 0644. It belongs to the whole process, so it is restored before an
  // assertion can leave the test.
  auto written = run(write_accounts_file(data_dir_, {bare("acct-1", EnvironmentSource{})}, ops_));
  ::umask(old_mask);
  ASSERT_TRUE(written);
  // Spelled out by hand instead of calling accounts_temp_file_name(), which fixes the name's
  // format, process id included.
  const std::string temp = "accounts.json." + std::to_string(::getpid()) + ".tmp";
  EXPECT_EQ(ops_->steps(), (std::vector<std::string>{"mkdir", "write+fsync " + temp,
                                                      "rename " + temp + " accounts.json", "fsync-dir"}));
  struct stat st {};
  ASSERT_EQ(::stat(accounts_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // 0666 less the umask
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / temp));
  auto text = read_store_file(accounts_path(), 1 << 26);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, encode_accounts_file({bare("acct-1", EnvironmentSource{})}));
}

// The first save must succeed, since its content is what both failing saves have to leave in
// place. A failure before and one at the rename give the same message.
TEST_F(AccountsFileWriterTest, FailedWriteOrRenameKeepsThePreviousFileAndRemovesTheTemporary) {
  ASSERT_TRUE(run(write_accounts_file(data_dir_, {bare("acct-old", EnvironmentSource{})}, ops_)));
  const auto before = read_store_file(accounts_path(), 1 << 26);
  for (const char* failing : {"write", "rename"}) {
    SCOPED_TRACE(failing);
    ops_->fail(failing);
    auto written = run(write_accounts_file(data_dir_, {bare("acct-new", EnvironmentSource{})}, ops_));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), CoreError::internal("The account list could not be saved."));
    EXPECT_EQ(read_store_file(accounts_path(), 1 << 26), before);
    EXPECT_FALSE(std::filesystem::exists(data_dir_ / accounts_temp_file_name()));
  }
  ops_->fail("");
}

// Whatever a crash or another user left at the temporary name, the save writes its own new file
// and nothing outside the data directory.
TEST_F(AccountsFileWriterTest, ALeftoverAtTheTemporaryNameIsReplacedAndALinkThereIsNotFollowed) {
  const std::filesystem::path temp = data_dir_ / accounts_temp_file_name();
  const std::filesystem::path victim = root_ / "victim.txt";
  struct Case {
    const char* what;
    bool victim_exists;
    bool plant_link;
  };
  for (const Case& c : {Case{"a link to an existing file", true, true}, Case{"a dangling link", false, true},
                        Case{"a stale file", false, false}}) {
    SCOPED_TRACE(c.what);
    // No save has run before the first case, so the directory has to exist before anything can be
    // planted in it.
    std::filesystem::create_directories(data_dir_);
    // Removing the target keeps the cases independent: a link is dangling only if the file from
    // the case before is gone.
    std::filesystem::remove(victim);
    if (c.victim_exists) std::ofstream(victim) << "not yours";
    if (c.plant_link) {
      std::filesystem::create_symlink(victim, temp);
    } else {
      std::ofstream(temp) << "half of an older save, longer than the new one will be ......................";
    }
    auto written = run(write_accounts_file(data_dir_, {bare("acct-1", EnvironmentSource{})}, ops_));
    ASSERT_TRUE(written);
    EXPECT_EQ(read_store_file(accounts_path(), 1 << 26), encode_accounts_file({bare("acct-1", EnvironmentSource{})}));
    EXPECT_FALSE(std::filesystem::is_symlink(accounts_path()));
    // Uses symlink_status because exists() on the path alone follows links, and would report a
    // leftover dangling link as absent.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temp)));
    if (c.victim_exists) {
      EXPECT_EQ(read_store_file(victim, 1 << 26), std::string("not yours"));
    } else {
      // Writing through the dangling link would have created this file outside the data directory.
      EXPECT_FALSE(std::filesystem::exists(victim));
    }
  }
}

// A rename cannot put a regular file over a directory, so the save fails at its last replacing
// step, after the temporary file was written. That file must still be cleaned up.
TEST_F(AccountsFileWriterTest, ADirectoryInTheFilesPlaceFailsTheSave) {
  std::filesystem::create_directories(accounts_path() / "inside");
  auto written = run(write_accounts_file(data_dir_, {}, ops_));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), CoreError::internal("The account list could not be saved."));
  EXPECT_FALSE(std::filesystem::exists(data_dir_ / accounts_temp_file_name()));
}

// A regular file already holds the directory's name, so the save fails before any account data is
// written and reports a different message from a failed write.
TEST_F(AccountsFileWriterTest, ADirectoryThatCannotBeMadeFailsTheSave) {
  std::filesystem::create_directories(root_);
  { std::ofstream(root_ / "data") << "a file where a directory should be"; }
  auto written = run(write_accounts_file(data_dir_, {}, ops_));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), CoreError::internal("The app data directory could not be created."));
}

// An add racing a remove of the same account: whatever order the two saves run in, the file
// ends with the registry's last state and never brings the removed account back.
TEST_F(AccountsFileWriterTest, SavesLandInSnapshotOrder) {
  auto m = manager();
  auto added = run(add_account(m, EnvironmentRequest{"keep", std::nullopt}));
  ASSERT_TRUE(added);
  auto doomed = run(add_account(m, EnvironmentRequest{"doomed", std::nullopt}));
  ASSERT_TRUE(doomed);
  const std::string doomed_id = doomed->account_context_id;
  // Drops the steps of the two adds, so the counts below start at zero and a "snapshot" step can
  // only come from the saves under test.
  ops_->clear();
  // Matches by prefix because a step may carry file names, as in "rename" followed by two paths.
  auto count = [&](std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& step : ops_->steps()) n += step.starts_with(prefix);
    return n;
  };

  // The first save is held between its snapshot (which still names the doomed account) and its
  // write, while the removal changes the registry and saves: a second snapshot taken and written
  // in that window would be overwritten by the older one.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  // The exchange makes the first save to arrive wait and lets later ones pass, so the hook itself
  // never holds back the removal's save. The flag is atomic because the two saves run on different
  // threads. The hook refers to locals of this test and is cleared before they go away.
  ops_->after_snapshot = [&] {
    if (first.exchange(false)) released.wait();
  };
  // Takes the manager as a parameter instead of capturing it: a parameter is copied into the
  // coroutine's frame and lives as long as the coroutine, whereas a capture lives in the lambda
  // object.
  auto task = [](std::shared_ptr<AccountManager> m) -> boost::asio::awaitable<std::expected<void, CoreError>> {
    co_return co_await persist_accounts(m);
  };
  auto save_with_doomed = std::async(std::launch::async, [&] { return runtime_.block_on(task(m)); });
  while (count("snapshot") == 0) std::this_thread::yield();
  // Starts after the first snapshot has been recorded, which guarantees that the held save still
  // names the doomed account. The wait that follows lasts at most 100 times 10 ms, about a second,
  // and ends early if a rename shows up.
  auto removal = std::async(std::launch::async, [&] { return runtime_.block_on(remove_account_context(m, doomed_id)); });
  // Give the removal's save every chance to run first; a correct writer keeps it waiting.
  for (int i = 0; i < 100 && count("rename") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  release.set_value();
  ASSERT_TRUE(save_with_doomed.get().value());
  auto removed = removal.get();
  // Two layers are checked: the outer one from running the task, the inner one from the removal
  // itself.
  ASSERT_TRUE(removed.has_value() && removed->has_value());
  ops_->after_snapshot = nullptr;

  auto text = read_store_file(accounts_path(), 1 << 26);
  ASSERT_TRUE(text);
  auto loaded = accounts_from_file_read(*text);
  ASSERT_TRUE(loaded);
  // A stale snapshot written last would leave two accounts here.
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_EQ((*loaded)[0].display_name, "keep");
}

}  // namespace
}  // namespace qv::accounts
