// The loopback listener over real sockets: what the browser gets, what the flow gets, and when
// the port closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/async/manual_clock.h"
#include "base/async/runtime.h"
#include "core/accounts/sso/sso_loopback.h"

namespace qv::accounts {
namespace {

constexpr const char* kState = "the-expected-state";

// A blocking client socket to the listener's port; -1 when the connection was refused.
int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the listener writes until it closes the connection; none after `limit` of silence.
std::optional<std::string> read_to_close(int fd, int limit_ms = 10000) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, limit_ms) <= 0) return std::nullopt;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// True once connecting to the port is refused (the listener closed it).
bool port_closes(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    const int fd = connect_to(port);
    if (fd < 0) return true;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class SsoLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto socket = bind_loopback_listener(runtime_.executor());
    ASSERT_TRUE(socket);
    port_ = socket->port();
    ASSERT_NE(port_, 0);
    handle_.emplace(spawn_sso_loopback_listener(runtime_.executor(), std::move(*socket), kState, clock_));
  }

  // Every connection's idle timer waits on the manual clock, outside the runtime: one still
  // waiting when the runtime goes would never end, so each test ends only once all have.
  void TearDown() override {
    for (int i = 0; i < 500 && clock_->sleeper_count() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(clock_->sleeper_count(), 0u) << "a connection is still waiting for its idle limit";
  }

  // The listener's result, once it has sent one or gone.
  std::optional<std::expected<SsoCallbackResult, async::AsyncError>> result(int wait_ms = 5000) {
    for (int waited = 0; waited < wait_ms; waited += 10) {
      if (auto got = handle_->callback.try_recv()) return got;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  // One request line, the listener's whole answer.
  std::optional<std::string> exchange(std::string_view request) {
    const int fd = connect_to(port_);
    EXPECT_GE(fd, 0);
    send_all(fd, request);
    auto answer = read_to_close(fd);
    ::close(fd);
    return answer;
  }

  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  async::Runtime runtime_{2, 1};
  std::uint16_t port_ = 0;
  std::optional<SsoListenerHandle> handle_;
};

const std::string kGood = std::string("GET /oauth/callback?code=abc&state=") + kState + " HTTP/1.1\r\nHost: x\r\n\r\n";

TEST_F(SsoLoopbackTest, ARightRedirectGetsTheSuccessPageAndClosesThePort) {
  auto ignored = exchange("GET /favicon.ico HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(ignored);
  EXPECT_EQ(*ignored, "") << "no answer at all for other paths";
  auto mismatch = exchange("GET /oauth/callback?code=abc&state=wrong HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(mismatch);
  EXPECT_NE(mismatch->find("Sign-in failed. Return to Quorvane and try again."), std::string::npos);
  EXPECT_FALSE(handle_->callback.try_recv()) << "a wrong state leaves the listener waiting";

  auto page = exchange(kGood);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(page->find("Signed in. You can close this tab and return to Quorvane."), std::string::npos);
  auto got = result();
  ASSERT_TRUE(got && got->has_value() && (*got)->has_value());
  EXPECT_EQ(***got, "abc");
  EXPECT_TRUE(port_closes(port_));
}

TEST_F(SsoLoopbackTest, ARequestLineIsLookedForOnlyUpToItsLimit) {
  // 9,000 bytes without CR LF: dropped unanswered, and the listener still waits.
  {
    const int fd = connect_to(port_);
    send_all(fd, "GET /" + std::string(8995, 'a'));
    auto answer = read_to_close(fd);
    ::close(fd);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "");
  }
  // A CR LF at byte 8,500 that arrives in the read taking the buffer past 8,192 counts.
  const std::string head = std::string("GET /oauth/callback?code=late&state=") + kState + "&pad=";
  const std::string line = head + std::string(8500 - head.size(), 'p') + "\r\n";
  {
    const int fd = connect_to(port_);
    send_all(fd, line.substr(0, 8000));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    send_all(fd, line.substr(8000));
    auto answer = read_to_close(fd);
    ::close(fd);
    ASSERT_TRUE(answer);
    EXPECT_NE(answer->find("Signed in."), std::string::npos);
  }
  auto got = result();
  ASSERT_TRUE(got && got->has_value() && (*got)->has_value());
  EXPECT_EQ(***got, "late");
}

TEST_F(SsoLoopbackTest, AnIdleConnectionIsClosedAndNeverHoldsTheNextOneBack) {
  const int lone = connect_to(port_);
  ASSERT_GE(lone, 0);
  for (int i = 0; i < 100 && clock_->sleeper_count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  clock_->advance(std::chrono::seconds(5));
  auto closed = read_to_close(lone);
  ::close(lone);
  ASSERT_TRUE(closed);
  EXPECT_EQ(*closed, "") << "closed unanswered";

  // The idle limit never runs out here: the next connection is served while this one waits.
  const int idle = connect_to(port_);
  ASSERT_GE(idle, 0);
  const int next = connect_to(port_);
  ASSERT_GE(next, 0);
  send_all(next, kGood);
  auto page = read_to_close(next);
  ::close(next);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("Signed in."), std::string::npos);
  auto dropped = read_to_close(idle);
  ::close(idle);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(*dropped, "") << "closed unanswered once the flow has its answer";
}

TEST_F(SsoLoopbackTest, RefusalsReachTheFlowAndDroppingTheTaskClosesThePort) {
  auto page = exchange(std::string("GET /oauth/callback?error=access_denied&state=") + kState + "\r\n");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("Sign-in failed."), std::string::npos);
  auto got = result();
  ASSERT_TRUE(got && got->has_value());
  ASSERT_FALSE((*got)->has_value());
  EXPECT_EQ((*got)->error().kind(), CoreErrorKind::AccessDenied);

  // A second listener, dropped while a connection is open: closed unanswered, port refused.
  auto socket = bind_loopback_listener(runtime_.executor());
  ASSERT_TRUE(socket);
  const std::uint16_t port = socket->port();
  auto other = spawn_sso_loopback_listener(runtime_.executor(), std::move(*socket), kState, clock_);
  const int open = connect_to(port);
  ASSERT_GE(open, 0);
  other.task.reset();
  auto answer = read_to_close(open);
  ::close(open);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "");
  EXPECT_TRUE(port_closes(port));
  auto gone = other.callback.try_recv();
  for (int i = 0; i < 100 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gone = other.callback.try_recv();
  }
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->error(), async::AsyncError::Closed);
}

TEST_F(SsoLoopbackTest, TheQuitsCancelOfTheRuntimesTasksEndsTheListener) {
  runtime_.tasks().cancel_from_now();
  EXPECT_TRUE(port_closes(port_));
  auto gone = result();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->error(), async::AsyncError::Closed);
}

}  // namespace
}  // namespace qv::accounts
