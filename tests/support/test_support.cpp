/*
 * Runs helper cases by forking and starting this same test binary again with a filter for one
 * disabled test, so a case gets its own process, user, environment and descriptors. The child
 * reports back through its exit status, which wait_child() folds into one number. The file and
 * text functions let tests inspect what such a child left behind.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qv::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qv-base-XXXXXX").string();
  // mkdtemp replaces the X's inside pattern, which then holds the real name, and creates the
  // directory with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Helper cases running as 65534 must be able to reach the directories inside.
  std::filesystem::permissions(path_, std::filesystem::perms(0755));
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int spawn_helper(const std::string& name, const ChildOptions& options) {
  // Resolved to a real path now, because once setpriv is running, /proc/self/exe would name
  // setpriv.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string filter = "--gtest_filter=Helpers.DISABLED_" + name;
  // Output still buffered would be copied into the child by fork; flushing also puts the parent's
  // text ahead of the child's.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  for (const auto& [k, v] : options.env) ::setenv(k.c_str(), v.c_str(), 1);
  // Clears close-on-exec in the child alone, so the parent's descriptors keep their flags.
  for (int fd : options.keep_fds) ::fcntl(fd, F_SETFD, 0);
  if (!options.stderr_path.empty()) {
    const int err = ::open(options.stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // dup2 does not copy close-on-exec, so descriptor 2 survives the exec. Status 126 means this
    // redirection failed, 127 that the exec did.
    if (err < 0 || ::dup2(err, 2) < 0) ::_exit(126);
  }
  if (options.as_nobody) {
    ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self.c_str(),
            filter.c_str(), "--gtest_also_run_disabled_tests", static_cast<char*>(nullptr));
  } else {
    ::execl(self.c_str(), self.c_str(), filter.c_str(), "--gtest_also_run_disabled_tests",
            static_cast<char*>(nullptr));
  }
  std::perror("exec");
  ::_exit(127);
}

int wait_child(int pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A helper that aborts in env_or_die ends by SIGABRT, signal 6, and so yields 134.
  return 128 + WTERMSIG(status);
}

int run_helper(const std::string& name, const ChildOptions& options) {
  return wait_child(spawn_helper(name, options));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  // No real mode can equal 0xffff, since the mask below keeps results within 07777.
  if (::stat(path.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 07777;
}

std::string env_or_die(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) {
    std::fprintf(stderr, "helper needs %s\n", name);
    std::abort();
  }
  return v;
}

int count_lines(const std::string& text, std::string_view needle) {
  int count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts, and a line with several hits counts once: "a
    // a\na" holds "a" in 2 lines.
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(start, end - start).find(needle) != std::string_view::npos) ++count;
    start = end + 1;
  }
  return count;
}

}  // namespace qv::testing
