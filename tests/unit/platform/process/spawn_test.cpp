/*
 * Starts real child processes through spawn_program and checks what they inherit from the parent.
 * The fixture first puts the test process into an awkward state, then each case runs a small shell
 * script that reports on itself through standard output. run() carries that output back over a
 * pipe and collects the exit status. A last test covers programs that cannot be started at all.
 * The scripts read /proc, so they need Linux.
 */
#include "platform/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/file/unique_fd.h"

namespace qv::process {
namespace {

// A descriptor of the test left open across exec, which the child must not see.
constexpr int kInheritable = 47;

struct Ran {
  std::string out;
  // Stays -1 when nothing was started, which WIFEXITED does not take for a normal exit.
  int status = -1;
};

// Runs the program with its standard output on a pipe, reads that to its end and reaps it.
Ran run(const std::vector<std::string>& argv, SpawnOptions options) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  file::UniqueFd read_end(fds[0]);
  file::UniqueFd write_end(fds[1]);
  options.stdout_fd = write_end.get();
  auto pid = spawn_program(argv, options);
  // The parent must give up its write end before reading. The read returns 0 only once no writer
  // is left, so with this one open the loop would never end.
  write_end.reset();
  Ran ran;
  if (!pid) {
    ADD_FAILURE() << argv[0] << ": " << pid.error().message();
    return ran;
  }
  char buf[4096];
  for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    ran.out.append(buf, static_cast<std::size_t>(n));
  }
  // Waiting comes after the output is drained: a child that filled the pipe would block on its
  // write, and a parent already waiting for it would never empty the pipe.
  while (::waitpid(*pid, &ran.status, 0) < 0 && errno == EINTR) {
  }
  return ran;
}

// The test thread blocks SIGUSR1 and ignores SIGUSR2 while it spawns, and holds a descriptor
// without close-on-exec, so each case shows the child starts without them.
class Spawn : public ::testing::Test {
 protected:
  // Blocked signals, ignored signals and descriptors without close-on-exec all survive exec, so a
  // plain fork and exec would pass on all three.
  void SetUp() override {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask_), 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGUSR2, &ignore, &old_usr2_), 0);
    // The copy made by dup2 does not have close-on-exec set, whatever the flag on the source.
    ASSERT_EQ(::dup2(STDERR_FILENO, kInheritable), kInheritable);
  }
  void TearDown() override {
    ::close(kInheritable);
    sigaction(SIGUSR2, &old_usr2_, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  sigset_t old_mask_;
  struct sigaction old_usr2_ {};
};

TEST_F(Spawn, ChildStartsClean) {
  const std::string fd = std::to_string(kInheritable);
  struct Case {
    const char* what;
    std::vector<std::string> argv;
    SpawnOptions options;
    std::string out;
  };
  // SIGUSR2 is signal 12, so its bit in SigIgn is 1 << 11 = 0x800; a blocked SIGUSR1, signal 10,
  // would show as 0x200 in SigBlk. In the process group cases read is a shell builtin, so
  // /proc/self is the shell, and a pid equal to the group id means that it leads its own group.
  const std::vector<Case> cases = {
      {"standard output goes to the given descriptor", {"sh", "-c", "echo hello"}, {}, "hello\n"},
      {"standard input is /dev/null", {"sh", "-c", "cat; echo end"}, {.stdin_null = true}, "end\n"},
      {"descriptors past the standard three are closed",
       {"sh", "-c", "test -e /proc/self/fd/" + fd + " && echo open || echo closed"},
       {},
       "closed\n"},
      {"the signal mask is empty and SIGUSR2 is no longer ignored",
       {"sh", "-c",
        "grep ^SigBlk: /proc/self/status; ign=$(sed -n 's/^SigIgn:\t//p' /proc/self/status); "
        "test $((0x$ign & 0x800)) -eq 0 && echo usr2-default"},
       {},
       "SigBlk:\t0000000000000000\nusr2-default\n"},
      {"its own process group when asked",
       {"sh", "-c", "read -r pid comm state ppid pgrp rest < /proc/self/stat; test $pid = $pgrp && echo own || echo shared"},
       {.own_process_group = true},
       "own\n"},
      {"the parent's process group otherwise",
       {"sh", "-c", "read -r pid comm state ppid pgrp rest < /proc/self/stat; test $pid = $pgrp && echo own || echo shared"},
       {},
       "shared\n"},
  };
  for (const Case& c : cases) {
    const Ran ran = run(c.argv, c.options);
    EXPECT_EQ(ran.out, c.out) << c.what;
    EXPECT_TRUE(WIFEXITED(ran.status) && WEXITSTATUS(ran.status) == 0) << c.what << ": status " << ran.status;
  }
}

TEST(SpawnFailure, MissingProgramIsAnError) {
  const std::vector<std::vector<std::string>> argvs = {
      {"/nonexistent/qv-no-such-program"}, {"qv-no-such-program-on-path", "argument"}, {}};
  // Matched to argvs by index. A failed exec has to come back as the error of spawn_program
  // itself, not as a child with a bad exit status; the empty list has no program to name and is an
  // invalid argument.
  const std::vector<std::errc> errors = {std::errc::no_such_file_or_directory, std::errc::no_such_file_or_directory,
                                         std::errc::invalid_argument};
  for (std::size_t i = 0; i < argvs.size(); ++i) {
    auto pid = spawn_program(argvs[i]);
    ASSERT_FALSE(pid.has_value()) << i;
    EXPECT_EQ(pid.error(), std::make_error_code(errors[i])) << i;
  }
}

}  // namespace
}  // namespace qv::process
