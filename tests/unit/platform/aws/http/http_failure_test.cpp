/*
 * Provokes failures on purpose and checks how the client classifies them: connect, stall and total
 * timeouts, cancellation, connections that end early and answers that break off. Each server
 * handler plays one kind of peer; those that hold a connection wait for the client to hang up, and
 * some count it, which shows that a cancelled request really lets go of its socket. Results go
 * through expect_failure() or direct checks of failure, reason, connector kind and partial
 * response. Stops and pauses arrive through a RequestStop shared between the requests and the
 * thread that triggers it.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <string_view>
#include <thread>

#include "http_test_support.h"
#include "platform/aws/http/http_request_stop.h"

namespace qv::aws::http::test {
namespace {

struct Expected {
  HttpFailure failure;
  HttpErrorReason reason;
};

// A failed ASSERT leaves only this helper, not the test that called it, so callers test the result
// again before reading more of error().
void expect_failure(const HttpResult& r, Expected e) {
  ASSERT_FALSE(r) << describe(r);
  EXPECT_EQ(r.error().failure, e.failure) << describe(r);
  EXPECT_EQ(r.error().reason, e.reason) << describe(r);
}

// A non-blocking connect that the test only keeps open, to fill a listener's accept queue.
struct Filler {
  // SOCK_NONBLOCK makes connect() return while the handshake is still pending; its result is
  // ignored because only the place it takes in the queue matters.
  explicit Filler(std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Filler() { ::close(fd); }
  int fd;
};

TEST_F(HttpTest, ConnectTimeouts) {
  // A listener that never accepts and whose queue is full drops further SYNs.
  LoopbackServer full([](Connection&) {}, 0);
  full.pause_accepting();
  std::vector<std::unique_ptr<Filler>> fillers;
  for (int i = 0; i < 4; ++i) fillers.push_back(std::make_unique<Filler>(full.port()));
  // Lets the kernel settle the filler connects before the client tries its own, which must be the
  // one that finds no room.
  std::this_thread::sleep_for(50ms);
  // A peer that accepts but never answers the TLS handshake: the handshake counts as connecting.
  LoopbackServer mute([](Connection& c) { c.wait_peer_closed(5s); });

  const std::vector<std::pair<const char*, std::string>> cases = {
      {"queue full", full.url("/")},
      {"no TLS handshake", "https://127.0.0.1:" + std::to_string(mute.port()) + "/"},
  };
  for (const auto& [name, url] : cases) {
    SCOPED_TRACE(name);
    HttpRequest r = get(url);
    r.connect_timeout = 300ms;
    auto res = send(std::move(r));
    expect_failure(res, {HttpFailure::dispatch, HttpErrorReason::connect_timeout});
    if (!res) {
      EXPECT_EQ(res.error().connector_kind, ConnectorErrorKind::timeout);
    }
  }
}

TEST_F(HttpTest, StallAndTotalTimeouts) {
  struct Case {
    const char* name;
    LoopbackServer::Handler server;
    std::string method;
    // stall bounds the time without any progress, total the whole attempt however steady it is.
    std::optional<std::chrono::milliseconds> stall, total;
    std::optional<Expected> expected;  // nullopt: succeeds
  };
  // Builds a handler that declares the full length at once and then sends one byte after each gap.
  // A failed write means the client has gone, and ends the handler early.
  auto trickle = [](int bytes, std::chrono::milliseconds gap) {
    return [bytes, gap](Connection& c) {
      c.read_request();
      c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n");
      for (int i = 0; i < bytes; ++i) {
        std::this_thread::sleep_for(gap);
        if (!c.write("x")) return;
      }
      c.wait_peer_closed(5s);
    };
  };
  std::vector<Case> cases;
  cases.push_back({"no answer", [](Connection& c) { c.read_request(); c.wait_peer_closed(5s); }, "GET", 300ms, std::nullopt,
                   Expected{HttpFailure::timeout, HttpErrorReason::stall_timeout}});
  cases.push_back({"body stops",
                   [](Connection& c) {
                     c.read_request();
                     c.write("HTTP/1.1 200 OK\r\nContent-Length: 10000\r\n\r\n" + std::string(1000, 'a'));
                     c.wait_peer_closed(5s);
                   },
                   "GET", 300ms, std::nullopt, Expected{HttpFailure::timeout, HttpErrorReason::stall_timeout}});
  // The body is larger than the socket buffers, so once they are full the client cannot write on,
  // and that lack of progress must count as a stall too.
  cases.push_back({"upload not read", [](Connection& c) { c.read_request(false); c.wait_peer_closed(5s); }, "PUT", 300ms,
                   std::nullopt, Expected{HttpFailure::timeout, HttpErrorReason::stall_timeout}});
  // Eight gaps of 60 ms take about 480 ms, past the 250 ms stall limit, but each byte restarts the
  // clock and the request succeeds.
  cases.push_back({"slow but moving", trickle(8, 60ms), "GET", 250ms, std::nullopt, std::nullopt});
  // The 40 ms gaps stay under the stall limit and the whole body would take about 4 s, so the 400
  // ms total limit is what ends it.
  cases.push_back({"total limit", trickle(100, 40ms), "GET", 250ms, 400ms,
                   Expected{HttpFailure::timeout, HttpErrorReason::total_timeout}});

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.server);
    auto made = HttpClient::create(io_.get_executor(), plain_options());
    ASSERT_TRUE(made);
    HttpRequest r = get(server.url("/slow"));
    r.method = c.method;
    if (c.method == "PUT") r.body = std::string(32 * 1024 * 1024, 'u');  // more than the socket buffers hold
    r.stall_timeout = c.stall;
    r.total_timeout = c.total;
    auto res = run(made->send(std::move(r)));
    if (!c.expected) {
      ASSERT_TRUE(res) << describe(res);
      EXPECT_EQ(res->body, std::string(8, 'x'));
    } else {
      expect_failure(res, *c.expected);
    }
    EXPECT_EQ(made->active_requests(), 0u);
  }
}

TEST_F(HttpTest, TheAttemptLimitStartsWhenTheRequestGetsAConnection) {
  // One connection: the second request waits for the first to finish before it is sent.
  LoopbackServer server(answer_each([](const ReceivedRequest&) {
    // Over one connection the answers come about 300 and 600 ms after the start. A limit of 450 ms
    // counted from the start would fail the second request; counted from when it gets the
    // connection, each needs only about 300.
    std::this_thread::sleep_for(300ms);
    return http_response(200, "late");
  }));
  auto options = plain_options();
  options.max_connections = 1;
  auto made = HttpClient::create(io_.get_executor(), options);
  ASSERT_TRUE(made);
  auto both = run([&]() -> asio::awaitable<std::pair<HttpResult, HttpResult>> {
    using namespace asio::experimental::awaitable_operators;
    auto request = [&] {
      HttpRequest r = get(server.url("/queued"));
      r.total_timeout = 450ms;  // more than one answer takes, less than two
      return made->send(std::move(r));
    };
    // The && operator starts both and waits for both. It cancels the other side only on an
    // exception, and a failed HttpResult is a value, so both results are there to check.
    auto [a, b] = co_await (request() && request());
    co_return std::pair{std::move(a), std::move(b)};
  }());
  ASSERT_TRUE(both.first) << describe(both.first);
  ASSERT_TRUE(both.second) << describe(both.second);
  EXPECT_EQ(both.second->body, "late");
  EXPECT_EQ(server.accepted(), 1);
}

TEST_F(HttpTest, CancellationFreesTheRequestAndItsConnectionAtOnce) {
  std::atomic<int> closed_by_client{0};
  LoopbackServer server([&](Connection& c) {
    if (!c.read_request()) return;
    // Only 65536 of the 100000000 declared bytes are sent, so the response cannot complete and the
    // cancel has to end the request.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + std::string(65536, 'b'));
    if (c.wait_peer_closed(3s)) closed_by_client.fetch_add(1);
  });
  auto& c = client();

  // Cancelled through the operation's cancellation slot from inside the body.
  asio::cancellation_signal signal;
  HttpRequest r = get(server.url("/held"));
  // The emit is posted so that it runs after the sink has returned to the client, not within the
  // callback. Several chunks may post one each; emitting with no handler in the slot does nothing.
  r.sink = [&](std::span<const std::byte>) {
    asio::post(io_, [&] { signal.emit(asio::cancellation_type::terminal); });
    return true;
  };
  auto fut = asio::co_spawn(io_, c.send(std::move(r)), asio::bind_cancellation_slot(signal.slot(), asio::use_future));
  io_.restart();
  io_.run();
  auto res = fut.get();
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().failure, HttpFailure::dispatch) << describe(res);
  EXPECT_EQ(res.error().connector_kind, ConnectorErrorKind::user);
  EXPECT_EQ(res.error().reason, HttpErrorReason::cancelled);
  EXPECT_EQ(c.active_requests(), 0u);

  // Cancelled by losing a race against a timer.
  auto raced = run([&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    // The || operator cancels the loser and waits for it to end, so the request has been torn down
    // by the time the winner is known. Index 1 is the timer.
    auto winner = co_await (c.send(get(server.url("/held"))) || timer.async_wait(asio::use_awaitable));
    co_return winner.index() == 1;
  }());
  EXPECT_TRUE(raced);
  EXPECT_EQ(c.active_requests(), 0u);

  // The server's side may notice the hang-up some time after the client has finished, so poll for
  // up to about 1 s.
  for (int i = 0; i < 100 && closed_by_client.load() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closed_by_client.load(), 2);
  EXPECT_EQ(server.accepted(), 2);  // neither half-read connection was reused
}

// A transfer's cancel comes from another thread while the server holds the request.
TEST_F(HttpTest, AStopEndsAHeldRequestAtOnceAndEveryLaterOneBeforeItIsSent) {
  std::atomic<bool> holding{false};
  std::atomic<int> closed_by_client{0};
  LoopbackServer server([&](Connection& c) {
    if (!c.read_request()) return;
    holding.store(true);
    // The hold is much longer than the 5 s or so the test polls for, so the count can rise in time
    // only if the client closed the connection.
    if (c.wait_peer_closed(30s)) closed_by_client.fetch_add(1);
  });
  auto& c = client();
  auto stop = std::make_shared<RequestStop>();
  // Waiting for holding makes sure that the server has read the request; a stop before that could
  // test the refusal of an unsent request instead.
  std::thread canceller([&] {
    while (!holding.load()) std::this_thread::sleep_for(5ms);
    stop->stop();
  });
  HttpRequest held = get(server.url("/held"));
  held.stop = stop;
  auto res = send(std::move(held));
  canceller.join();
  expect_failure(res, {HttpFailure::dispatch, HttpErrorReason::cancelled});
  EXPECT_EQ(c.active_requests(), 0u);

  // A stop is lasting: a request that carries it fails before it needs a connection, which the
  // accept count confirms.
  HttpRequest later = get(server.url("/later"));
  later.stop = stop;
  expect_failure(send(std::move(later)), {HttpFailure::dispatch, HttpErrorReason::cancelled});
  for (int i = 0; i < 500 && closed_by_client.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closed_by_client.load(), 1);  // the client hung up; the server would have held on
  EXPECT_EQ(server.accepted(), 1);        // the later request never went out
}

// A transfer's pause ends the request the server holds and counts itself, so the transfer can
// tell the requests it cut from other failures; the request sent again afterwards goes out.
TEST_F(HttpTest, APauseEndsTheHeldRequestAndLetsTheNextOneThrough) {
  std::atomic<bool> holding{false};
  std::atomic<int> closed_by_client{0};
  LoopbackServer server([&](Connection& c) {
    auto req = c.read_request();
    if (!req) return;
    if (req->target == "/again") {
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nsent");
      return;
    }
    holding.store(true);
    if (c.wait_peer_closed(30s)) closed_by_client.fetch_add(1);
  });
  auto& c = client();
  auto stop = std::make_shared<RequestStop>();
  std::thread pauser([&] {
    while (!holding.load()) std::this_thread::sleep_for(5ms);
    stop->pause();
  });
  HttpRequest held = get(server.url("/held"));
  held.stop = stop;
  auto res = send(std::move(held));
  pauser.join();
  expect_failure(res, {HttpFailure::dispatch, HttpErrorReason::cancelled});
  // A pause is counted but does not set stopped(), which is how the caller tells it from a stop
  // when both end the request with the same reason, cancelled.
  EXPECT_EQ(stop->pauses(), 1u);
  EXPECT_FALSE(stop->stopped());
  for (int i = 0; i < 500 && closed_by_client.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(closed_by_client.load(), 1);  // the client hung up; the server would have held on

  HttpRequest again = get(server.url("/again"));
  again.stop = stop;
  auto answered = send(std::move(again));
  ASSERT_TRUE(answered) << describe(answered);
  EXPECT_EQ(answered->body, "sent");
  EXPECT_EQ(stop->pauses(), 1u);

  stop->stop();  // a cancel after the pause ends the later requests for good
  // After a stop a further pause is not counted, so the number stays at 1.
  stop->pause();
  EXPECT_EQ(stop->pauses(), 1u);
  HttpRequest cancelled = get(server.url("/again"));
  cancelled.stop = stop;
  expect_failure(send(std::move(cancelled)), {HttpFailure::dispatch, HttpErrorReason::cancelled});
}

TEST_F(HttpTest, ConnectionEndedBeforeAnyAnswerIsADispatchFailure) {
  const std::vector<std::pair<const char*, LoopbackServer::Handler>> cases = {
      {"reset after the request", [](Connection& c) { c.read_request(); c.reset(); }},
      {"closed after the request", [](Connection& c) { c.read_request(); c.close(); }},
      {"closed on accept", [](Connection& c) { c.close(); }},
      {"reset on accept", [](Connection& c) { c.reset(); }},
  };
  for (const auto& [name, handler] : cases) {
    SCOPED_TRACE(name);
    LoopbackServer server(handler);
    auto made = HttpClient::create(io_.get_executor(), plain_options());
    ASSERT_TRUE(made);
    auto res = run(made->send(get(server.url("/gone"))));
    // The end of the connection can reach the client while it still writes the request (send
    // failed) or once it waits for the answer (no response); either way nothing was answered.
    // A reset right on accept can even beat the client's own check of its connect.
    if (!res && res.error().reason == HttpErrorReason::send_failed)
      expect_failure(res, {HttpFailure::dispatch, HttpErrorReason::send_failed});
    else if (!res && res.error().reason == HttpErrorReason::connect_failed && std::string_view(name) == "reset on accept")
      expect_failure(res, {HttpFailure::dispatch, HttpErrorReason::connect_failed});
    else
      expect_failure(res, {HttpFailure::dispatch, HttpErrorReason::no_response});
    // No status line arrived, so there is no partial response to report, whichever reason was
    // given.
    if (!res) {
      EXPECT_EQ(res.error().connector_kind, ConnectorErrorKind::io);
      EXPECT_FALSE(res.error().partial.has_value());
    }
  }
}

TEST_F(HttpTest, BrokenResponsesAreResponseErrors) {
  struct Case {
    const char* name;
    LoopbackServer::Handler server;
    HttpErrorReason reason;
    // Whether the error must carry a partial response: true once a valid head was read, even if
    // the body never finished.
    bool has_status;
  };
  const std::vector<Case> cases = {
      {"body cut short",
       [](Connection& c) {
         c.read_request();
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'c'));
         c.close();
       },
       HttpErrorReason::body_incomplete, true},
      {"reset mid-body",
       [](Connection& c) {
         c.read_request();
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(500, 'c'));
         // Gives the client time to read the head and first bytes; a reset can discard data not
         // yet read, and the status would be lost with it.
         std::this_thread::sleep_for(50ms);
         c.reset();
       },
       HttpErrorReason::body_incomplete, true},
      {"chunked body cut",
       [](Connection& c) {
         c.read_request();
         // The chunk size is hexadecimal, so 10 announces the 16 bytes that follow. The chunk is
         // complete, but the closing zero-size chunk is absent, and that alone makes the body
         // incomplete.
         c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n0123456789abcdef\r\n");
         c.close();
       },
       HttpErrorReason::body_incomplete, true},
      {"not HTTP", [](Connection& c) { c.read_request(); c.write("SPEAK FRIEND\r\n\r\n"); c.close(); },
       HttpErrorReason::malformed_response, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(c.server);
    auto made = HttpClient::create(io_.get_executor(), plain_options());
    ASSERT_TRUE(made);
    auto res = run(made->send(get(server.url("/broken"))));
    expect_failure(res, {HttpFailure::response, c.reason});
    if (!res) {
      EXPECT_EQ(res.error().partial.has_value(), c.has_status);
      if (c.has_status && res.error().partial) {
        EXPECT_EQ(res.error().partial->status, 200);
      }
    }
  }
}

}  // namespace
}  // namespace qv::aws::http::test
