/*
 * Launches small shell scripts through launch_program and checks what it reports and what becomes
 * of the process afterwards. A script leaves its pid and descriptor list in files beside the out
 * path it gets as its argument; the tests read those back and look in /proc to see whether the
 * process was reaped. The cases cover an exit within the wait, a failed start, a wait that runs
 * out and a wait cancelled from outside.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/async/clock.h"
#include "base/async/runtime.h"
#include "base/async/timeout.h"
#include "shell/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A script that writes its pid and its open descriptors to `out`, then runs `tail`.
fs::path write_script(const fs::path& dir, const std::string& tail) {
  const fs::path script = dir / "opener.sh";
  // The pid is written under a temporary name and renamed last, so a reader that finds the .pid
  // file gets a whole number and the descriptor list is already complete.
  std::ofstream(script) << "#!/bin/sh\necho $$ > \"$1.pid.tmp\"; ls /proc/$$/fd > \"$1.fds\"; mv \"$1.pid.tmp\" \"$1.pid\"\n"
                        << tail << "\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

pid_t read_pid(const fs::path& out) {
  // Stays 0 when the file is missing.
  pid_t pid = 0;
  std::ifstream(out.string() + ".pid") >> pid;
  return pid;
}

// Whether the process is gone, not even a zombie left to reap.
bool gone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

template <typename F>
bool eventually(F f) {
  // 3000 tries with 10 ms between them give up after about 30 s.
  for (int i = 0; i < 3000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

class LaunchProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run in parallel out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("qv-launch-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    out_ = dir_ / "out";
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  fs::path out_;
};

TEST_F(LaunchProgram, TheProgramsExitWithinTheWaitIsItsReport) {
  struct Case {
    const char* tail;
    bool ok;
  };
  // A non-zero exit and a death by signal both count as failure.
  const Case cases[] = {{"exit 0", true}, {"exit 4", false}, {"kill -9 $$", false}};
  qv::async::Runtime runtime(2, 1);
  for (const auto& c : cases) {
    const fs::path script = write_script(dir_, c.tail);
    auto launched = runtime.block_on(qv::shell::launch_program(script.string(), out_.string(), 60s));
    ASSERT_TRUE(launched);
    EXPECT_EQ(bool(*launched), c.ok) << c.tail;
    // Reaped by the time it answered.
    EXPECT_TRUE(gone(read_pid(out_))) << c.tail;
  }
}

TEST_F(LaunchProgram, AProgramThatCannotStartFailsAtOnce) {
  qv::async::Runtime runtime(2, 1);
  auto launched = runtime.block_on(qv::shell::launch_program((dir_ / "missing").string(), "x", 60s));
  ASSERT_TRUE(launched);
  ASSERT_FALSE(*launched);
  EXPECT_EQ(launched->error().code, std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST_F(LaunchProgram, AProgramStillRunningCountsAsLaunchedAndIsReapedWhenItEnds) {
  // exec puts sleep in the shell's place under the same pid, so the signal sent to the recorded
  // pid ends the program itself.
  const fs::path script = write_script(dir_, "exec sleep 600");
  // One blocking thread, kept busy meanwhile by nothing of the launch.
  qv::async::Runtime runtime(2, 1);
  // The 200 ms wait runs out long before the 600 s sleep, and running out is reported as success.
  auto launched = runtime.block_on(qv::shell::launch_program(script.string(), out_.string(), 200ms));
  ASSERT_TRUE(launched);
  EXPECT_TRUE(*launched);
  const pid_t pid = read_pid(out_);
  // Must hold before the kill below, since kill with pid 0 signals the test's whole process group.
  ASSERT_GT(pid, 0);
  EXPECT_FALSE(gone(pid));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(eventually([&] { return gone(pid); })) << "the ended program was left a zombie";
}

TEST_F(LaunchProgram, AWaitCancelledByItsCallerLeavesTheProgramToBeReaped) {
  const fs::path script = write_script(dir_, "exec sleep 600");
  qv::async::Runtime runtime(2, 1);
  qv::async::SystemClock clock;
  // Here the outer 200 ms limit ends the wait while the launch's own 600 s is still running, so
  // the TimedOut error comes from with_timeout and not from the launch.
  auto waited = runtime.block_on(
      qv::async::with_timeout(clock, 200ms, qv::shell::launch_program(script.string(), out_.string(), 600s)));
  ASSERT_TRUE(waited);
  ASSERT_FALSE(*waited);
  EXPECT_EQ(waited->error(), qv::async::AsyncError::TimedOut);
  const pid_t pid = read_pid(out_);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(eventually([&] { return gone(pid); })) << "the ended program was left a zombie";
}

TEST_F(LaunchProgram, TheProgramGetsOnlyTheStandardDescriptors) {
  // dup takes the lowest free number. If that is below 10, a program that inherited it would list
  // it and fail the check.
  const int kept = ::dup(0);  // without close-on-exec, as a careless open would leave it
  const fs::path script = write_script(dir_, "exit 0");
  qv::async::Runtime runtime(2, 1);
  auto launched = runtime.block_on(qv::shell::launch_program(script.string(), out_.string(), 60s));
  ::close(kept);
  ASSERT_TRUE(launched && *launched);
  std::ifstream fds(out_.string() + ".fds");
  std::string fd;
  while (fds >> fd) {
    // The shell's own descriptor for reading the script is at 10 or above.
    EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2" || std::stoi(fd) >= 10) << fd;
  }
}

}  // namespace
