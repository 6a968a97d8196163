// Runs a function in a forked child whose standard error is captured (or closed), so that tests
// of the process-wide logger start from a process without one.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace qv::log::testing {

struct ChildResult {
  std::string err;  // what the child wrote to standard error
  int exit_code = -1;
};

enum class Stderr { Captured, Closed };

inline ChildResult run_in_child(const std::function<void()>& body, Stderr mode = Stderr::Captured) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (mode == Stderr::Captured) {
      dup2(fds[1], STDERR_FILENO);
    } else {
      close(STDERR_FILENO);
    }
    body();
    // Report through the pipe's other end only when stderr is closed, so the parent can tell the
    // body finished.
    if (mode == Stderr::Closed) (void)!write(fds[1], "done", 4);
    _exit(0);
  }
  close(fds[1]);
  ChildResult r;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.err.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// Sets or clears an environment variable in the (child) process.
inline void set_env(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

}  // namespace qv::log::testing
