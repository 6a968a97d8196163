// Runs one test of this program again in a child process with extra environment, capturing
// everything it writes; the child starts without the parent's GLib and D-Bus state.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace qv::accounts::testing {

inline constexpr const char* kChildFlag = "QV_CREDENTIAL_STORE_CHILD";

// True only inside a child started by run_self.
inline bool in_child() { return std::getenv(kChildFlag) != nullptr; }

struct SelfResult {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

inline SelfResult run_self(const std::string& test_filter, const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string var(*e);
    bool replaced = false;
    for (const auto& [name, value] : env) replaced = replaced || var.starts_with(name + "=");
    if (!replaced) vars.push_back(std::move(var));
  }
  for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
  vars.push_back(std::string(kChildFlag) + "=1");
  std::vector<char*> envp;
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);

  std::string filter = "--gtest_filter=" + test_filter;
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  SelfResult r;
  if (spawned != 0) {
    close(fds[0]);
    return r;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

}  // namespace qv::accounts::testing
