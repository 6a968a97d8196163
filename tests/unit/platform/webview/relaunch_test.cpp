#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/webview/application.h"

namespace qv::webview {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// In a child: a page helper is running and a file is open without close-on-exec; the program
// started in its place writes down its children and its descriptors.
TEST(Relaunch, TheNewProgramGetsNoHelperAndNoOpenFile) {
  const fs::path dir = fs::temp_directory_path() / ("qv-relaunch-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::create_symlink("/bin/sleep", dir / "WebKitWebProcess");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const pid_t helper = ::fork();
    if (helper == 0) {
      const std::string path = (dir / "WebKitWebProcess").string();
      ::execl(path.c_str(), "WebKitWebProcess", "20", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const int open_file = ::open((dir / "held").c_str(), O_CREAT | O_WRONLY, 0600);
    if (helper < 0 || open_file < 0) ::_exit(3);
    // Its name is set by its exec; wait for it so that it is known as a helper.
    for (int i = 0; i < 500 && !read_file("/proc/" + std::to_string(helper) + "/comm").starts_with("WebKit"); ++i) {
      ::usleep(10000);
    }
    const std::string script = "read -r kids < /proc/$$/task/$$/children; echo \"$kids\" > '" + (dir / "kids").string() +
                               "'; ls /proc/$$/fd > '" + (dir / "fds").string() + "'; echo " + std::to_string(open_file) +
                               " > '" + (dir / "open").string() + "'";
    std::string sh = "sh", c = "-c";
    char* argv[] = {sh.data(), c.data(), const_cast<char*>(script.c_str()), nullptr};
    (void)relaunch_process("/bin/sh", argv);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dir / "kids"), "\n") << "the helper passed to the new program";
  std::istringstream fds(read_file(dir / "fds"));
  const std::string open_file = read_file(dir / "open").substr(0, read_file(dir / "open").size() - 1);
  ASSERT_FALSE(open_file.empty());
  for (std::string fd; fds >> fd;) EXPECT_NE(fd, open_file) << "the open file passed to the new program";
  fs::remove_all(dir);
}

// A program that cannot start leaves the process as it was, its files still open.
TEST(Relaunch, AFailedStartKeepsTheOpenFiles) {
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string name = "missing";
  char* argv[] = {name.data(), nullptr};
  EXPECT_FALSE(relaunch_process("/nonexistent/quorvane", argv));
  EXPECT_NE(::fcntl(fd, F_GETFD), -1);
  ::close(fd);
}

}  // namespace
}  // namespace qv::webview
