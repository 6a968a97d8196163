/*
 * Runs upload and folder picks against a scripted dialog and checks the grants they return, the
 * table they register into and the flag that lets one dialog open at a time. Each pick in a test
 * shares the same picker, table and flag, so what one pick leaves behind is visible to the next.
 * Every flag check after a finished pick guards the same rule: success, refusal, failure and
 * cancel must all give the claim back, or no later dialog could open.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "base/async/oneshot.h"
#include "core/transfer/grants/grants_pickers.h"
#include "tests/unit/core/transfer/grants/grants_fixture.h"

namespace qv::transfer::testing {
namespace {

// Answers every dialog with the same paths; `hold` keeps the next dialog open until released.
class ScriptedPicker final : public FilePicker {
 public:
  // A file pick returns the whole list and a folder pick takes the front; an empty list stands for
  // a cancelled dialog.
  std::vector<fs::path> paths;
  std::optional<async::OneShot<bool>::Receiver> hold;
  // Atomic because a test polls it from its own thread while the dialog runs on the runtime.
  std::atomic<int> shown{0};

  boost::asio::awaitable<std::vector<fs::path>> pick_upload_files() override {
    // Counted before the wait, so a test that sees the count rise knows the dialog is open and not
    // yet answered.
    ++shown;
    if (hold) {
      // The receiver moves into the coroutine and `hold` is emptied before suspending, so only
      // this dialog waits and the next one answers at once.
      auto receiver = std::move(*hold);
      hold.reset();
      (void)co_await receiver.recv();
    }
    co_return paths;
  }
  boost::asio::awaitable<std::optional<fs::path>> pick_upload_folder() override { co_return first(); }
  boost::asio::awaitable<std::optional<fs::path>> pick_download_dir() override { co_return first(); }
  boost::asio::awaitable<std::optional<fs::path>> pick_sync_folder() override { co_return first(); }

 private:
  std::optional<fs::path> first() {
    ++shown;
    if (paths.empty()) return std::nullopt;
    return paths.front();
  }
};

class PickersTest : public GrantsTest {
 protected:
  PickerServices services() { return PickerServices{picker_, table_, flag_}; }
  // The outer result tells whether the runtime finished the coroutine, the inner one how the pick
  // went. A stopped runtime is folded into an internal error, so tests have one result to look at.
  std::expected<std::vector<Grant>, CoreError> pick_files() {
    auto result = runtime_.block_on(fs_pick_upload_files(services()));
    if (!result) return std::unexpected(CoreError::internal("the runtime stopped"));
    return std::move(*result);
  }
  std::expected<std::optional<Grant>, CoreError> pick(FolderPick which) {
    auto result = runtime_.block_on(fs_pick_folder(services(), which));
    if (!result) return std::unexpected(CoreError::internal("the runtime stopped"));
    return std::move(*result);
  }

  std::shared_ptr<ScriptedPicker> picker_ = std::make_shared<ScriptedPicker>();
  std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(PickersTest, FilesAreGrantedForReadInTheDialogsOrder) {
  // "b" comes before "a", so sorting by name would swap the sizes 2 and 1 and fail.
  picker_->paths = {write_file("b", "22"), write_file("a", "1")};
  auto grants = pick_files();
  ASSERT_TRUE(grants);
  ASSERT_EQ(grants->size(), 2u);
  EXPECT_EQ((*grants)[0].path, picker_->paths[0].string());
  EXPECT_EQ((*grants)[0].size, 2u);
  EXPECT_EQ((*grants)[1].path, picker_->paths[1].string());
  EXPECT_EQ((*grants)[1].access, GrantAccess::Read);
  EXPECT_FALSE(flag_->load());
}

TEST_F(PickersTest, ExactlyTheLimitIsAcceptedAndOneMoreIsRefusedUnregistered) {
  const fs::path file = write_file("f", "");
  // One file repeated up to the limit is enough, since each path gets its own grant even when it
  // repeats.
  picker_->paths.assign(kMaxPickedFiles, file);
  auto accepted = pick_files();
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->size(), kMaxPickedFiles);
  EXPECT_EQ(table_->size(), kMaxPickedFiles);

  picker_->paths.push_back(file);
  auto refused = pick_files();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            CoreError::invalid_input("selection", "Too many items were selected at once (limit 1024). Select fewer, "
                                                  "or pick the containing folder instead."));
  // Still the 1024 grants of the first pick: the 1025 paths were refused before any of them was
  // registered.
  EXPECT_EQ(table_->size(), kMaxPickedFiles);
  EXPECT_FALSE(flag_->load());
}

TEST_F(PickersTest, AFailedSecondFileEndsThePickButTheFirstGrantStays) {
  picker_->paths = {write_file("one", "1"), dir_ / "missing", write_file("three", "3")};
  auto result = pick_files();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreErrorKind::PathRejected);
  // Files are registered one by one: the first is stored, the missing one ends the pick and the
  // third is never reached. The grant already stored is not rolled back.
  EXPECT_EQ(table_->size(), 1u);
  EXPECT_FALSE(flag_->load());
  // An empty selection succeeds, and the second dialog it shows proves that the failed pick had
  // released its claim.
  picker_->paths = {};
  EXPECT_TRUE(pick_files());
  EXPECT_EQ(picker_->shown, 2);
}

TEST_F(PickersTest, FolderPicksGrantTheirAccessAndRefuseFiles) {
  const fs::path folder = make_dir("folder");
  const fs::path file = write_file("file", "x");
  struct Case {
    FolderPick which;
    GrantAccess access;
    // Empty where a file is accepted, otherwise the field that the InvalidInput error must name.
    std::optional<std::string> file_refusal_field;
  };
  const std::vector<Case> cases = {
      {FolderPick::UploadFolder, GrantAccess::Read, std::nullopt},
      {FolderPick::DownloadDir, GrantAccess::Write, "destination"},
      {FolderPick::SyncFolder, GrantAccess::Sync, "folder"},
  };
  for (const Case& c : cases) {
    picker_->paths = {folder};
    auto picked = pick(c.which);
    // The outer check rules out an error and the inner one a cancel; both must hold before the
    // grant is read.
    ASSERT_TRUE(picked && *picked);
    EXPECT_EQ((*picked)->access, c.access);
    EXPECT_TRUE((*picked)->is_dir);
    picker_->paths = {file};
    auto with_file = pick(c.which);
    if (c.file_refusal_field) {
      ASSERT_FALSE(with_file);
      const auto* invalid = with_file.error().get_if<errors::InvalidInput>();
      ASSERT_NE(invalid, nullptr);
      EXPECT_EQ(invalid->field, *c.file_refusal_field);
    } else {
      ASSERT_TRUE(with_file && *with_file);
      EXPECT_FALSE((*with_file)->is_dir);
    }
    picker_->paths = {};
    auto cancelled = pick(c.which);
    // A cancel is a success that holds no grant, not an error.
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(*cancelled);
    EXPECT_FALSE(flag_->load());
  }
}

TEST_F(PickersTest, ASecondPickWhileADialogIsOpenAnswersAsCancelledAtOnce) {
  auto [release, wait] = async::OneShot<bool>::channel();
  picker_->hold.emplace(std::move(wait));
  picker_->paths = {write_file("a", "1")};
  // Spawned rather than blocked on, because this thread has to go on and try other picks while the
  // first dialog is held open.
  auto first = boost::asio::co_spawn(runtime_.executor(), fs_pick_upload_files(services()), boost::asio::use_future);
  while (picker_->shown == 0) std::this_thread::yield();

  ::testing::internal::CaptureStderr();
  auto second_files = pick_files();
  auto second_folder = pick(FolderPick::SyncFolder);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(second_files && second_folder);
  EXPECT_TRUE(second_files->empty());
  EXPECT_FALSE(*second_folder);
  // Still 1, so the file pick and the folder pick were both turned away before reaching the
  // picker.
  EXPECT_EQ(picker_->shown, 1);
  EXPECT_EQ(count_lines(err, "a file dialog is already open; answering as a cancel"), 2) << err;

  // Wakes the held dialog; without it the future below would never become ready.
  ASSERT_TRUE(std::move(release).send(true));
  auto answered = first.get();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->size(), 1u);
  EXPECT_FALSE(flag_->load());
  EXPECT_TRUE(pick_files());
  EXPECT_EQ(picker_->shown, 2);
}

TEST_F(PickersTest, DroppingAClaimClearsTheFlagAndAFailedClaimDoesNot) {
  auto claim = DialogClaim::try_claim(flag_);
  ASSERT_TRUE(claim);
  EXPECT_TRUE(flag_->load());
  // The failed attempt must leave the flag set, because it belongs to the first claim; clearing it
  // would let a second dialog open beside the first.
  EXPECT_FALSE(DialogClaim::try_claim(flag_));
  EXPECT_TRUE(flag_->load());
  claim.reset();
  EXPECT_FALSE(flag_->load());
}

}  // namespace
}  // namespace qv::transfer::testing
