/*
 * Checks that only one claim at a time can hold the lock file of a data directory, within one
 * process and between processes. Claims are made once or through a retry loop, whose clock and
 * sleep can be replaced so the one-second wait takes no real time. For the cross-process cases a
 * child process takes the lock, reports over one pipe and holds on until a second pipe closes. The
 * disabled Helpers tests at the end contain what those child processes run.
 */
#include "core/instance/instance_lock.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Kind = InstanceClaimError::Kind;

// A retry loop on a fake clock: every sleep advances it and runs `on_sleep`.
struct FakeTiming {
  std::chrono::steady_clock::time_point t{};
  int sleeps = 0;
  std::function<void()> on_sleep;

  ClaimTiming timing() {
    // Both functions capture this object by pointer, so it must outlive the claim that uses them.
    return {.now = [this] { return t; },
            .sleep =
                [this](std::chrono::milliseconds d) {
                  // Counted before on_sleep runs, so the callback sees the number of the sleep it
                  // is in, starting at 1.
                  ++sleeps;
                  t += d;
                  if (on_sleep) on_sleep();
                }};
  }
};

// Another process holding the lock until `let_go` (or its end).
class LockHolder {
 public:
  explicit LockHolder(const fs::path& dir) {
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child inherited the
    // write end of release_, it would never see end of file there and would wait forever. The two
    // ends it does need are passed through keep_fds.
    EXPECT_EQ(::pipe2(ready_, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(release_, O_CLOEXEC), 0);
    pid_ = testing::spawn_helper("HoldInstanceLock", {.env = {{"QV_TEST_DIR", dir.string()},
                                                              {"QV_TEST_READY_FD", std::to_string(ready_[1])},
                                                              {"QV_TEST_RELEASE_FD", std::to_string(release_[0])}},
                                                      .keep_fds = {ready_[1], release_[0]}});
    ::close(ready_[1]);
    ::close(release_[0]);
    // The parent has already closed its copy of the write end, so if the child dies before
    // reporting, the read returns 0 instead of blocking. That case and the answer 'F' both leave
    // held_ false.
    char c = 0;
    held_ = ::read(ready_[0], &c, 1) == 1 && c == 'L';
    ::close(ready_[0]);
  }
  ~LockHolder() { let_go(); }
  bool held() const { return held_; }
  // Tells the holder to exit and waits for it, so the lock is free afterwards.
  int let_go() {
    // Makes a second call harmless: the destructor runs this again after a test has already called
    // it, and gets the stored status without waiting for the child twice.
    if (pid_ < 0) return status_;
    ::close(release_[1]);
    status_ = testing::wait_child(pid_);
    pid_ = -1;
    return status_;
  }

 private:
  int ready_[2]{-1, -1};
  int release_[2]{-1, -1};
  int pid_ = -1;
  int status_ = -1;
  bool held_ = false;
};

TEST(InstanceLock, FirstClaimCreatesDirectoryAndEmptyFile) {
  TempDir tmp;
  // Neither of the two nested directories exists yet, so the claim has to create both.
  const fs::path dir = tmp / "share/com.quorvane.desktop";
  InstanceClaim claim = claim_data_directory(dir);
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(claim->path(), dir / "instance.lock");
  EXPECT_TRUE(fs::is_regular_file(dir / "instance.lock"));
  EXPECT_EQ(fs::file_size(dir / "instance.lock"), 0u);

  // flock is per open file, so a second open in this process is refused as well.
  InstanceClaim second = claim_data_directory(dir);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().kind(), Kind::AlreadyRunning);

  claim = std::unexpected(InstanceClaimError::already_running());  // drops the lock
  EXPECT_TRUE(claim_data_directory(dir).has_value());
  EXPECT_TRUE(fs::exists(dir / "instance.lock"));  // never deleted
}

TEST(InstanceLock, AnotherProcessHoldingItIsRetriedForOneSecond) {
  TempDir tmp;
  LockHolder holder(tmp.path());
  ASSERT_TRUE(holder.held());

  // A plain claim makes one attempt and does not wait.
  InstanceClaim once = claim_data_directory(tmp.path());
  ASSERT_FALSE(once.has_value());
  EXPECT_EQ(once.error().kind(), Kind::AlreadyRunning);

  FakeTiming fake;
  InstanceClaim claim = claim_single_instance(tmp.path(), fake.timing());
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error().kind(), Kind::AlreadyRunning);
  EXPECT_EQ(fake.sleeps, 5);  // attempts at 0, 200, 400, 600, 800 and 1000 ms

  // The same with the real clock and sleep.
  InstanceClaim real = claim_single_instance(tmp.path());
  ASSERT_FALSE(real.has_value());
  EXPECT_EQ(real.error().kind(), Kind::AlreadyRunning);
  EXPECT_EQ(holder.let_go(), 0);
}

TEST(InstanceLock, ClaimSucceedsOnceTheHolderLetsGo) {
  TempDir tmp;
  LockHolder holder(tmp.path());
  ASSERT_TRUE(holder.held());
  FakeTiming fake;
  fake.on_sleep = [&] {
    // The holder exits during the second sleep, so the attempts at 0 and 200 ms fail and the one
    // at 400 ms succeeds with no further sleep.
    if (fake.sleeps == 2) holder.let_go();
  };
  InstanceClaim claim = claim_single_instance(tmp.path(), fake.timing());
  ASSERT_TRUE(claim.has_value());
  EXPECT_EQ(fake.sleeps, 2);
}

TEST(InstanceLock, IoFailuresEndTheClaimAtOnce) {
  TempDir tmp;
  // A regular file stands where the directory should be. Waiting cannot cure that, so the retry
  // loop must give up without a single sleep.
  testing::write_file(tmp / "file", "x");
  FakeTiming fake;
  InstanceClaim claim = claim_single_instance(tmp / "file", fake.timing());
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error().kind(), Kind::Io);
  EXPECT_TRUE(claim.error().error());
  EXPECT_EQ(fake.sleeps, 0);

  // A lock file this user may not open for writing (root's, mode 0644).
  testing::write_file(tmp / "instance.lock", "");
  // Runs as an unprivileged user because root may open the file whatever its mode. The 0 is the
  // child's exit status, meaning that its own checks passed.
  EXPECT_EQ(testing::run_helper("ClaimReadOnlyLock", {.as_nobody = true, .env = {{"QV_TEST_DIR", tmp.path().string()}}}),
            0);
}

TEST(InstanceLock, DisplayForms) {
  EXPECT_EQ(InstanceClaimError::already_running().display(), "Quorvane is already running.");
  EXPECT_EQ(InstanceClaimError::io(std::make_error_code(std::errc::io_error)).display(),
            "Could not claim the application data directory.");
}

TEST(InstanceLock, SlotReleasesOnce) {
  TempDir tmp;
  InstanceLockSlot slot;
  EXPECT_FALSE(slot.holds());
  slot.release();  // empty: nothing happens
  InstanceClaim claim = claim_data_directory(tmp.path());
  ASSERT_TRUE(claim.has_value());
  slot.put(std::move(*claim));
  EXPECT_TRUE(slot.holds());
  // Refused because the slot now owns the lock: moving the claim in must not drop it on the way.
  EXPECT_FALSE(claim_data_directory(tmp.path()).has_value());
  slot.release();
  EXPECT_FALSE(slot.holds());
  slot.release();
  EXPECT_TRUE(claim_data_directory(tmp.path()).has_value());
}

}  // namespace
}  // namespace qv

// Disabled so that an ordinary run skips it. It is meant for a child process and needs the pipe
// numbers and the directory in its environment.
TEST(Helpers, DISABLED_HoldInstanceLock) {
  const int ready = std::stoi(qv::testing::env_or_die("QV_TEST_READY_FD"));
  const int release = std::stoi(qv::testing::env_or_die("QV_TEST_RELEASE_FD"));
  qv::InstanceClaim claim = qv::claim_data_directory(qv::testing::env_or_die("QV_TEST_DIR"));
  const char c = claim ? 'L' : 'F';
  // The answer is sent before the claim is asserted, so the parent also hears of a failed claim.
  ASSERT_EQ(::write(ready, &c, 1), 1);
  ASSERT_TRUE(claim.has_value());
  char buf;
  // Blocks until end of file, which comes when the parent closes its end or dies, so the child
  // cannot keep the lock longer than its parent lives. The lock is dropped when claim goes out of
  // scope.
  while (::read(release, &buf, 1) > 0) {
  }
}

TEST(Helpers, DISABLED_ClaimReadOnlyLock) {
  // Under root the open would succeed and the test would prove nothing, so the child first makes
  // sure it gave up that identity.
  ASSERT_NE(::geteuid(), 0u);
  qv::InstanceClaim claim = qv::claim_data_directory(qv::testing::env_or_die("QV_TEST_DIR"));
  ASSERT_FALSE(claim.has_value());
  EXPECT_EQ(claim.error().kind(), qv::InstanceClaimError::Kind::Io);
  EXPECT_EQ(claim.error().error(), std::errc::permission_denied);
}
