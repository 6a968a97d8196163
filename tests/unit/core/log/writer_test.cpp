#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "core/log/logger.h"
#include "core/log/writer.h"

namespace qv::log {
namespace {

std::optional<TimePoint> fixed_clock() { return TimePoint(std::chrono::seconds(1767225600)); }

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close_write();
    if (fds[0] >= 0) close(fds[0]);
  }
  void close_write() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  std::string drain() {
    close_write();
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  int fds[2] = {-1, -1};
};

TEST(WriteLogRecord, ManyThreadsWriteWholeLines) {
  // A file, so that writers never wait for a reader; lines longer than PIPE_BUF on purpose.
  char path[] = "/tmp/qv_log_lines_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  const Logger logger(Filter::defaults(), true, fd, &fixed_clock);
  constexpr int kThreads = 8, kRecords = 200;
  const std::string padding(6000, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        const std::array fields = {field("thread", t), field("i", i), display("pad", padding)};
        logger.log(Level::Info, "quorvane_core::service", "tick", fields);
      }
    });
  for (auto& th : threads) th.join();

  std::string all(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
  ASSERT_EQ(pread(fd, all.data(), all.size(), 0), static_cast<ssize_t>(all.size()));
  close(fd);
  std::istringstream in(all);
  std::string line;
  std::set<std::pair<int, int>> seen;
  while (std::getline(in, line)) {
    int t = -1, i = -1;
    const auto at = line.find("thread\x1b[0m=");
    ASSERT_NE(at, std::string::npos) << line.substr(0, 120);
    ASSERT_EQ(std::sscanf(line.c_str() + at, "thread\x1b[0m=%d \x1b[3mi\x1b[0m=%d", &t, &i), 2);
    ASSERT_TRUE(line.ends_with(" \x1b[3mpad\x1b[0m=" + padding)) << line.substr(0, 120);
    ASSERT_TRUE(line.starts_with("\x1b[2m2026-01-01T00:00:00.000000Z\x1b[0m"));
    seen.insert({t, i});
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kRecords));
}

TEST(WriteLogRecord, RedactsTheRepairedText) {
  Pipe p;
  LogLine line;
  line.text = "x AKIAIOSFODNN7EXAMPLE ?X-Amz-Signature=abc \xff password=hunter2\n";
  ASSERT_TRUE(write_log_record(p.fds[1], line, false));
  EXPECT_EQ(p.drain(), "x <redacted> ?X-Amz-Signature=<redacted> \uFFFD password=<redacted>\n");
}

TEST(WriteLogRecord, ClosedDescriptorCountsAsWritten) {
  Pipe p;
  const int fd = p.fds[1];
  p.close_write();
  LogLine line;
  line.text = "lost\n";
  EXPECT_TRUE(write_log_record(fd, line, false));
}

TEST(WriteLogRecord, OtherFailuresAreReturned) {
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  LogLine line;
  line.text = "full\n";
  auto r = write_log_record(fd, line, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_space_on_device);
  // The logger drops the record, tries its note, and goes on.
  const Logger logger(Filter::defaults(), false, fd, &fixed_clock);
  logger.log(Level::Error, "quorvane_core::service", "still running", {});
  close(fd);
}

TEST(WriteLogRecord, BrokenPipeDropsTheRecordAndGoesOn) {
  // A pipe whose reader is gone fails with EPIPE (SIGPIPE ignored in the child, as its
  // disposition is the program's choice); the note fails too and is ignored.
  const auto r = testing::run_in_child([] {
    signal(SIGPIPE, SIG_IGN);
    int fds[2];
    if (pipe(fds) != 0) _exit(3);
    close(fds[0]);
    const Logger logger(Filter::defaults(), false, fds[1], &fixed_clock);
    logger.log(Level::Error, "quorvane_core::service", "broken pipe", {});
    std::fputs("went on", stderr);
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "went on");
}

TEST(WriteLogRecord, StandardErrorClosed) {
  const auto r = testing::run_in_child(
      [] {
        if (!write_log_record("a record for nobody\n")) _exit(4);
        testing::set_env("QV_LOG", "trace");
        init_logging();
        QV_ERROR("quorvane_core::service", "nobody hears this", field("n", 1));
      },
      testing::Stderr::Closed);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "done");
}

}  // namespace
}  // namespace qv::log
