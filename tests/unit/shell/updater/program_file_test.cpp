#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/store/file_io.h"
#include "shell/updater/program_file.h"

namespace qv::shell {
namespace {

namespace fs = std::filesystem;

// A failed read gives a marker text instead of an empty result, so the comparison fails with a
// readable message.
std::string contents(const fs::path& p) { return read_store_file(p, 1 << 26).value_or("<unreadable>"); }

// Sorted because a directory iterator promises no order, and the tests compare whole lists.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Only a view: the text must outlive the call it is passed to, as the string literals here do.
std::span<const std::byte> bytes_of(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

class ProgramFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart; clearing first removes
    // what an earlier process with the same id may have left.
    dir_ = fs::temp_directory_path() / ("qv-program-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    program_ = dir_ / "quorvane";
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // tests read it.
    std::ofstream(program_) << "old program";
    ::chmod(program_.c_str(), 0751);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  fs::path program_;
};

TEST_F(ProgramFile, NewBytesTakeTheOldModeAndNothingIsLeftBeside) {
  ASSERT_TRUE(replace_program_file(program_, bytes_of("new program")));
  EXPECT_EQ(contents(program_), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(program_.c_str(), &st), 0);
  // The mask drops the file type bits: a regular file's 0100751 becomes 0751.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  // The whole listing is compared, so a temporary file left behind would fail the test.
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"quorvane"});
}

TEST_F(ProgramFile, AFailedInstallLeavesTheOldProgramWhole) {
  // As an unprivileged user the folder cannot take the new file.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, since after setuid the process may no longer change it. The child
    // leaves through _exit, so it never runs the fixture's TearDown on the folder the parent still
    // needs. Exit code 3 means the user could not be changed, 1 that the install went through and
    // 0 that it was refused.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(replace_program_file(program_, bytes_of("new program")) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit code to read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the install should have failed";
  EXPECT_EQ(contents(program_), "old program");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"quorvane"});

  // A program that is not there, or not a file, is refused without creating anything.
  EXPECT_FALSE(replace_program_file(dir_ / "missing", bytes_of("x")));
  fs::create_directory(dir_ / "folder");
  EXPECT_FALSE(replace_program_file(dir_ / "folder", bytes_of("x")));
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"folder", "quorvane"}));
}

// The image is expected only when the build is an AppImage, APPDIR names the folder the running
// program is in, and APPIMAGE leads to a regular file. Every other row falls back to the running
// executable.
TEST_F(ProgramFile, AppImageIsTheProgramOnlyForItsOwnImage) {
  const fs::path running = fs::canonical("/proc/self/exe");
  const fs::path image = dir_ / "Quorvane.AppImage";
  std::ofstream(image) << "image";
  fs::create_symlink(image, dir_ / "link.AppImage");
  fs::create_directory(dir_ / "other-mount");
  // The test binary's own folder plays the mount, so the running program counts as coming from the
  // image.
  const std::string own_dir = running.parent_path().string();
  struct Case {
    const char* name;
    PackageType built;
    std::optional<std::string> appimage;
    std::optional<std::string> appdir;
    fs::path expected;
  };
  const Case cases[] = {
      {"own image, AppImage build", PackageType::AppImage, image.string(), own_dir, image},
      {"own image through a link", PackageType::AppImage, (dir_ / "link.AppImage").string(), own_dir, image},
      {"own image through a link to the mount", PackageType::AppImage, image.string(), own_dir + "/.", image},
      {"a source build ignores it", PackageType::None, image.string(), own_dir, running},
      {"a deb build ignores it", PackageType::Deb, image.string(), own_dir, running},
      {"inherited from another image", PackageType::AppImage, image.string(), (dir_ / "other-mount").string(), running},
      {"no mount named", PackageType::AppImage, image.string(), std::nullopt, running},
      {"image not there", PackageType::AppImage, (dir_ / "gone.AppImage").string(), own_dir, running},
      {"image is a folder", PackageType::AppImage, (dir_ / "other-mount").string(), own_dir, running},
      {"nothing set", PackageType::AppImage, std::nullopt, std::nullopt, running},
  };
  for (const auto& c : cases) {
    // Answers just the two variables under test, so the real environment cannot affect a row.
    auto env = [&c](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "APPIMAGE") return c.appimage;
      if (std::string_view(name) == "APPDIR") return c.appdir;
      return std::nullopt;
    };
    EXPECT_EQ(program_path_at_start(env, c.built), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace qv::shell
