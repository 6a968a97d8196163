/*
 * Checks which local folders may be synced and what the user is told when a file operation fails.
 * A candidate folder is compared with the program's data and configuration directories and refused
 * if it is one of them, lies inside one or contains one. The same check is then run through a
 * grant id, where the grant must also have sync access. Errors are compared whole in most cases,
 * so the user texts are part of what is fixed here.
 */
#include <gtest/gtest.h>

#include "core/errors/local_io_error.h"
#include "core/sync/jobs/folder_checks.h"
#include "tests/unit/core/transfer/grants/grants_fixture.h"

namespace qv::sync {
namespace {

namespace fs = std::filesystem;

const std::string kOwnData = "That folder holds Quorvane's own data. Choose a different folder.";

TEST(FolderPathsToCheck, DataDirectoryFirstThenConfiguration) {
  // Without a configuration directory the list holds just the data directory, not an empty second
  // path.
  EXPECT_EQ(folder_paths_to_check("/d", std::nullopt), std::vector<fs::path>{"/d"});
  EXPECT_EQ(folder_paths_to_check("/d", fs::path("/c")), (std::vector<fs::path>{"/d", "/c"}));
}

TEST(ValidateSyncFolder, RefusesDrivesTheProgramsOwnFoldersAndPathsThatAreNotText) {
  const std::vector<fs::path> own = {"/home/u/.local/share/com.quorvane.desktop", "/home/u/.config/com.quorvane.desktop"};
  struct Case {
    fs::path path;
    std::optional<CoreError> expected;
  };
  // Paths are compared by whole components, so the neighbour ending in "-other" passes although it
  // begins with an own folder's text. "/home/u" is refused because it contains both. "/" contains
  // them too but gets the whole-drive message, so that check has to come first. The byte \xff is
  // not valid UTF-8, and the error shows the replacement character U+FFFD in its place.
  const std::vector<Case> cases = {
      {"/home/u/Documents", std::nullopt},
      {"/home/u/.local/share/com.quorvane.desktop-other", std::nullopt},
      {"/", CoreError::path_rejected("/", PathRejectedReason::ReservedLocation,
                                     "Choose a folder inside the drive rather than the whole drive.")},
      {"/home/u/.local/share/com.quorvane.desktop",
       CoreError::path_rejected("/home/u/.local/share/com.quorvane.desktop", PathRejectedReason::ReservedLocation, kOwnData)},
      {"/home/u/.config/com.quorvane.desktop/jobs",
       CoreError::path_rejected("/home/u/.config/com.quorvane.desktop/jobs", PathRejectedReason::ReservedLocation, kOwnData)},
      {"/home/u", CoreError::path_rejected("/home/u", PathRejectedReason::ReservedLocation, kOwnData)},
      {"/home/u/\xff", CoreError::path_rejected("/home/u/\xef\xbf\xbd", PathRejectedReason::InvalidCharacter,
                                               "That folder's name cannot be saved. Choose a folder whose path is valid text.")},
  };
  for (const Case& c : cases) {
    auto result = validate_sync_folder(c.path, own);
    if (!c.expected) {
      // The streamed text is evaluated just on failure, so error() is not called on a result that
      // succeeded.
      EXPECT_TRUE(result) << c.path << ": " << core_error_diagnostic(result.error());
    } else {
      // Has to be an ASSERT: it leaves the test before error() is read from a result that holds
      // none.
      ASSERT_FALSE(result) << c.path;
      EXPECT_EQ(result.error(), *c.expected) << c.path;
    }
  }
}

TEST(ValidateSyncFolder, RecognisesADataDirectoryReachedThroughALink) {
  // The temporary directory is resolved first, so the link made below is the one link in play. The
  // process id keeps parallel runs apart.
  const fs::path base = fs::canonical(fs::temp_directory_path()) / ("qv-folder-link-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "real" / "data");
  fs::create_directory_symlink(base / "real", base / "link");
  // As text the two paths share no own folder: one goes through "real", the other through "link".
  // They match once links are resolved, and that must work although "x" does not exist.
  auto result = validate_sync_folder(base / "real" / "data" / "x", {base / "link" / "data"});
  // Cleaning up before the assertions leaves nothing behind when one of them fails.
  fs::remove_all(base);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), CoreErrorKind::PathRejected);
}

TEST(IoErrorMessage, MapsTheErrorKindsToUserTextsOfTheFailingOperation) {
  // The lone byte \xe9 is not valid UTF-8, so errors that carry the path must show it with the
  // replacement character.
  const fs::path path = "/x/caf\xe9";
  const std::string text = "/x/caf\xef\xbf\xbd";
  struct Case {
    IoError error;
    LocalIo io;
    CoreError expected;
  };
  // The text defaults to empty, so cases that leave it out are decided by the code alone.
  auto io = [](std::errc e, std::string t = "") { return IoError{std::make_error_code(e), std::move(t)}; };
  const CoreError full = CoreError::internal("There is not enough free disk space.");
  const CoreError too_long = CoreError::path_rejected(text, PathRejectedReason::InvalidCharacter, "That name is not valid on this system.");
  // The code picks the kind of error and the operation picks the wording. A full disk is known by
  // its code or, under a general io_error, by the system's text. A name that is too long gives the
  // same answer for reading and writing. Codes without a text of their own, such as
  // is_a_directory, fall back to the general message for the operation.
  const std::vector<Case> cases = {
      {io(std::errc::no_such_file_or_directory), LocalIo::Write, CoreError::path_rejected(text, PathRejectedReason::Empty, "That folder no longer exists.")},
      {io(std::errc::permission_denied), LocalIo::Write, CoreError::access_denied("The app is not allowed to write to that folder.")},
      {io(std::errc::operation_not_permitted), LocalIo::Write, CoreError::access_denied("The app is not allowed to write to that folder.")},
      {io(std::errc::filename_too_long), LocalIo::Write, too_long},
      {io(std::errc::no_space_on_device, "No space left on device"), LocalIo::Write, full},
      {io(std::errc::io_error, "there is not enough space on the disk"), LocalIo::Write, full},
      {io(std::errc::io_error, "Input/output error"), LocalIo::Write, CoreError::internal("A local file could not be written.")},
      // A read fault says it was a read, of a file or of a folder.
      {io(std::errc::no_such_file_or_directory), LocalIo::ReadFile, CoreError::path_rejected(text, PathRejectedReason::Empty, "That file no longer exists.")},
      {io(std::errc::no_such_file_or_directory), LocalIo::ReadFolder, CoreError::path_rejected(text, PathRejectedReason::Empty, "That folder no longer exists.")},
      {io(std::errc::permission_denied), LocalIo::ReadFile, CoreError::access_denied("The app is not allowed to read that file.")},
      {io(std::errc::operation_not_permitted), LocalIo::ReadFile, CoreError::access_denied("The app is not allowed to read that file.")},
      {io(std::errc::permission_denied), LocalIo::ReadFolder, CoreError::access_denied("The app is not allowed to read that folder.")},
      {io(std::errc::filename_too_long), LocalIo::ReadFile, too_long},
      {io(std::errc::io_error, "Input/output error"), LocalIo::ReadFile, CoreError::internal("A local file could not be read.")},
      {io(std::errc::is_a_directory), LocalIo::ReadFile, CoreError::internal("A local file could not be read.")},
      {io(std::errc::io_error, "Input/output error"), LocalIo::ReadFolder, CoreError::internal("A local folder could not be read.")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(io_error_message(c.error, path, c.io), c.expected) << c.error.code.message() << " " << static_cast<int>(c.io);
  }
  // Without saying, the operation was a write.
  EXPECT_EQ(io_error_message(io(std::errc::permission_denied), path),
            CoreError::access_denied("The app is not allowed to write to that folder."));
}

using ResolveSyncFolderTest = transfer::testing::GrantsTest;

TEST_F(ResolveSyncFolderTest, ChecksTheFolderOfASyncGrant) {
  const fs::path data = make_dir("data");
  const fs::path config = make_dir("config");
  auto inside = grant(make_dir("data/jobs"), transfer::GrantAccess::Sync);
  // This folder is the parent of both data and config, so it is refused for containing them.
  auto containing = grant(dir_, transfer::GrantAccess::Sync);
  auto fine = grant(make_dir("photos"), transfer::GrantAccess::Sync);
  // Same folder as the accepted grant but with read access, so access alone makes the difference.
  auto read = grant(make_dir("photos"), transfer::GrantAccess::Read);
  // Each grant is dereferenced below, so the test stops here if one could not be made.
  ASSERT_TRUE(inside && containing && fine && read);

  auto refused_inside = resolve_sync_folder_grant(*table_, data, config, inside->grant_id);
  ASSERT_FALSE(refused_inside);
  // The refusal is the one a direct folder check gives, and it names the granted folder's full
  // path.
  EXPECT_EQ(refused_inside.error(),
            CoreError::path_rejected((dir_ / "data/jobs").string(), PathRejectedReason::ReservedLocation, kOwnData));
  auto refused_containing = resolve_sync_folder_grant(*table_, data, config, containing->grant_id);
  ASSERT_FALSE(refused_containing);
  EXPECT_EQ(refused_containing.error().kind(), CoreErrorKind::PathRejected);

  auto accepted = resolve_sync_folder_grant(*table_, data, config, fine->grant_id);
  ASSERT_TRUE(accepted);
  // The whole grant comes back unchanged, not just its path.
  EXPECT_EQ(*accepted, *fine);
  auto wrong_access = resolve_sync_folder_grant(*table_, data, config, read->grant_id);
  ASSERT_FALSE(wrong_access);
  // A grant with the wrong access is answered as a path outside any grant, naming the id and not
  // the folder.
  EXPECT_EQ(wrong_access.error(), transfer::outside_grant_error(read->grant_id));
}

}  // namespace
}  // namespace qv::sync
