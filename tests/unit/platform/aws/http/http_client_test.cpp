/*
 * Runs HttpClient against loopback servers to pin down which connection and which event loop a
 * request uses, what goes over the wire, and how refused or abandoned requests fail. Handlers echo
 * or record what they receive, and server.accepted() then tells how many connections the requests
 * needed. Some tests work through the fixture's client, others create their own because the
 * executor or the options are what they vary. Coroutines spawned on an io_context make progress
 * only while some thread runs it, which decides the order of spawning, running and reading
 * futures.
 */
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "http_test_support.h"

namespace qv::aws::http::test {
namespace {

TEST_F(HttpTest, SequentialRequestsReuseOneConnection) {
  LoopbackServer server(answer_each([](const ReceivedRequest& r) { return http_response(200, "hello " + r.target); }));
  for (int i = 0; i < 3; ++i) {
    auto r = send(get(server.url("/n" + std::to_string(i))));
    ASSERT_TRUE(r) << describe(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello /n" + std::to_string(i));
  }
  EXPECT_EQ(server.accepted(), 1);
}

// The client's loop runs on the io_context its executor belongs to, whether it is given the
// context's executor or a strand of it; an executor of any other context is refused.
TEST_F(HttpTest, RunsOnTheIoContextOfItsExecutor) {
  LoopbackServer server(answer_each([](const ReceivedRequest& r) { return http_response(200, "hello " + r.target); }));
  const auto strand = asio::make_strand(io_);
  // The last entry is a strand around a type-erased strand, so finding io_ takes looking through
  // more than one wrapper.
  const asio::any_io_executor executors[] = {io_.get_executor(), strand,
                                             asio::make_strand(asio::any_io_executor(strand))};
  for (const auto& executor : executors) {
    auto made = HttpClient::create(executor, plain_options());
    ASSERT_TRUE(made) << made.error().message;
    // Held in an optional so that the client can be destroyed here, while io_ can still run the
    // handlers its shutdown leaves behind.
    std::optional<HttpClient> own(std::move(*made));
    auto r = run(own->send(get(server.url("/s"))));
    ASSERT_TRUE(r) << describe(r);
    EXPECT_EQ(r->body, "hello /s");
    own.reset();
    // An io_context that has run out of work stays stopped, and run() would return at once without
    // this.
    io_.restart();
    io_.run();  // its shutdown
  }
  asio::thread_pool pool(1);
  auto refused = HttpClient::create(pool.get_executor(), plain_options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().failure, HttpFailure::construction);
  pool.join();
}

// One client over two loops, as the transfer lanes use it: a request joins the loop whose thread
// sends it, so each lane keeps to its own connection; from elsewhere the loops take turns.
TEST_F(HttpTest, ARequestJoinsTheLoopOfTheThreadThatSendsIt) {
  LoopbackServer server(answer_each([](const ReceivedRequest& r) { return http_response(200, "hello " + r.target); }));
  // Each context is run by one thread only, so the calling thread is enough to tell which loop a
  // request belongs to.
  asio::io_context first(1), second(1);
  // Without the guards run() would return as soon as a context had nothing to do, and its thread
  // could be gone before the first request.
  auto first_work = asio::make_work_guard(first);
  auto second_work = asio::make_work_guard(second);
  std::thread first_thread([&] { first.run(); });
  std::thread second_thread([&] { second.run(); });
  auto made = HttpClient::create(std::vector<asio::any_io_executor>{first.get_executor(), second.get_executor()},
                                 plain_options());
  ASSERT_TRUE(made);
  std::optional<HttpClient> client(std::move(*made));
  // send() is called inside the coroutine, on the thread of the context it was spawned on; that
  // thread is what picks the loop.
  auto requests = [&](int count) -> asio::awaitable<bool> {
    for (int i = 0; i < count; ++i) {
      auto r = co_await client->send(get(server.url("/n" + std::to_string(i))));
      if (!r || r->status != 200) co_return false;
    }
    co_return true;
  };
  EXPECT_TRUE(asio::co_spawn(first, requests(3), asio::use_future).get());
  EXPECT_EQ(server.accepted(), 1);
  EXPECT_TRUE(asio::co_spawn(second, requests(3), asio::use_future).get());
  EXPECT_EQ(server.accepted(), 2);
  // A worker of neither loop: each request resumes it on its own context, the loops alternate.
  asio::io_context other(1);
  // Four requests taking turns put two on each loop, and both loops already hold a connection, so
  // the count stays at 2.
  auto elsewhere = asio::co_spawn(other, requests(4), asio::use_future);
  other.run();
  EXPECT_TRUE(elsewhere.get());
  EXPECT_EQ(server.accepted(), 2);
  // Order matters: the client goes first while both loops still run and can finish its shutdown,
  // then the guards let run() return, then the threads can be joined.
  client.reset();
  first_work.reset();
  second_work.reset();
  first_thread.join();
  second_thread.join();
}

// Kept connections stay with the reactor between requests; one the server closed while it was
// idle must give way to a fresh socket, which often gets the closed one's number.
TEST_F(HttpTest, ConnectionsTheServerClosedWhileIdleGiveWayToFreshOnes) {
  LoopbackServer server([](Connection& c) {
    auto r = c.read_request();
    if (!r) return;
    c.write(http_response(200, "once " + r->method + " " + r->body));
    c.close();
  });
  for (int i = 0; i < 6; ++i) {
    // Small bodies travel with the head; each must go out whole on its fresh connection.
    HttpRequest req = get(server.url("/n" + std::to_string(i)));
    // Even rounds are GETs; of the odd ones, 1 and 5 are PUTs and 3 is a POST. A body lost to the
    // dead connection would change the echoed text.
    if (i % 2 == 1) {
      req.method = i % 4 == 1 ? "PUT" : "POST";
      req.body = std::string("body ") + std::to_string(i);
    }
    // The handler puts a space between method and body, so a GET expects "once GET " with the
    // space at the end.
    const std::string want = "once " + req.method + (i % 2 == 1 ? " body " + std::to_string(i) : " ");
    auto r = send(std::move(req));
    ASSERT_TRUE(r) << i << ": " << describe(r);
    EXPECT_EQ(r->body, want);
  }
  EXPECT_EQ(server.accepted(), 6);
}

TEST_F(HttpTest, SendsHeadersExactlyAndReadsResponseHeaders) {
  // Far more header than a HEAD's small receive buffer holds.
  const std::string big(6000, 'm');
  std::mutex mu;
  std::vector<ReceivedRequest> seen;
  LoopbackServer server(answer_each([&](const ReceivedRequest& r) {
    std::lock_guard lock(mu);
    seen.push_back(r);
    // The same name in two spellings must come back as two values in order, not merged or
    // overwritten.
    return http_response(200, "", "x-amz-meta-a: 1\r\nX-Amz-Meta-A: 2\r\nETag: \"abc\"\r\nx-amz-meta-big: " + big + "\r\n");
  }));

  struct Case {
    std::string method;
    RequestBody body;
    // With no value the client decides; the check below expects that it then sends no Expect
    // header.
    std::optional<bool> expect;
    bool own_length = false;  // the caller sets Content-Length itself, as a signer may
  };
  std::vector<Case> cases;
  cases.push_back({"GET", std::monostate{}, std::nullopt});
  cases.push_back({"PUT", std::string("payload"), std::nullopt});
  cases.push_back({"POST", std::monostate{}, std::nullopt});
  cases.push_back({"DELETE", std::monostate{}, std::nullopt});
  cases.push_back({"HEAD", std::monostate{}, std::nullopt});
  cases.push_back({"PUT", std::string("with expect"), true});
  cases.push_back({"PUT", std::string("own length"), std::nullopt, true});
  for (auto& c : cases) {
    // The dot segments and the escaped slash could be altered by URL normalisation, and a
    // signature over the original path would then no longer match.
    HttpRequest r = get(server.url("/a/../b/./c%2Fd?x=1&y"));
    r.method = c.method;
    r.body = c.body;
    r.expect_continue = c.expect;
    r.headers.add("Host", "bucket.s3.example.test");
    r.headers.add("x-amz-date", "20260101T000000Z");
    r.headers.add("x-amz-empty", "");
    // Ten is the length of "own length"; the header count below checks that the client does not
    // add a second Content-Length of its own.
    if (c.own_length) r.headers.add("Content-Length", "10");
    auto res = send(std::move(r));
    ASSERT_TRUE(res) << c.method << ": " << describe(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->headers.get("etag"), "\"abc\"");
    EXPECT_EQ(res->headers.get("x-amz-meta-big"), big);
    auto [first, last] = res->headers.equal_range("X-AMZ-META-A");
    ASSERT_EQ(std::distance(first, last), 2);
    EXPECT_EQ(first->second, "1");
    EXPECT_EQ(std::next(first)->second, "2");
  }

  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& s = seen[i];
    SCOPED_TRACE(cases[i].method);
    EXPECT_EQ(s.method, cases[i].method);
    EXPECT_EQ(s.target, "/a/../b/./c%2Fd?x=1&y");  // path exactly as signed
    EXPECT_EQ(s.header("Host"), "bucket.s3.example.test");
    EXPECT_EQ(s.header("x-amz-empty"), "");
    EXPECT_FALSE(s.header("Accept"));
    EXPECT_FALSE(s.header("Content-Type"));
    EXPECT_FALSE(s.header("User-Agent"));
    EXPECT_FALSE(s.header("Transfer-Encoding"));
    EXPECT_EQ(s.header("Expect").has_value(), cases[i].expect.value_or(false));
    if (auto* text = std::get_if<std::string>(&cases[i].body)) {
      EXPECT_EQ(s.body, *text);
      EXPECT_EQ(s.header("Content-Length"), std::to_string(text->size()));
      EXPECT_EQ(std::count_if(s.headers.begin(), s.headers.end(), [](const auto& h) { return h.first == "Content-Length"; }), 1);
    }
  }
  EXPECT_EQ(seen[2].header("Content-Length"), "0");  // POST without a body
  EXPECT_EQ(server.accepted(), 1);
}

// One client serves its requests with the easy handles of finished ones: a plain GET after any
// other request must go out as a first request would, with nothing of the one before.
TEST_F(HttpTest, ARequestCarriesNothingOfTheOneBefore) {
  std::mutex mu;
  std::vector<ReceivedRequest> seen;
  LoopbackServer server(answer_each([&](const ReceivedRequest& r) {
    std::lock_guard lock(mu);
    seen.push_back(r);
    return http_response(200, r.method == "HEAD" ? "" : "answer to " + r.method);
  }));

  struct Case {
    const char* name;
    std::function<void(HttpRequest&)> shape;
  };
  // Each shape sets state that could stick to a reused handle: method, header list, body source,
  // sink, limit or Expect handling.
  const std::vector<Case> cases = {
      {"PUT with headers and a body", [](HttpRequest& r) {
         r.method = "PUT";
         r.headers.add("x-amz-meta-old", "1");
         r.headers.add("Content-Type", "text/plain");
         r.headers.add("Accept", "*/*");
         r.body = std::string("old body");
       }},
      {"HEAD", [](HttpRequest& r) { r.method = "HEAD"; }},
      {"DELETE", [](HttpRequest& r) { r.method = "DELETE"; }},
      {"POST streamed", [](HttpRequest& r) {
         r.method = "POST";
         // The read function erases what it has copied, so the string itself tracks the position
         // and a drained source returns zero.
         auto left = std::make_shared<std::string>("streamed old body");
         r.body = StreamBody{left->size(), [left](std::span<std::byte> dest) -> std::expected<std::size_t, std::error_code> {
                               const std::size_t n = std::min(dest.size(), left->size());
                               std::memcpy(dest.data(), left->data(), n);
                               left->erase(0, n);
                               return n;
                             }, nullptr};
       }},
      {"GET into a sink, with a body limit", [](HttpRequest& r) {
         r.sink = [](std::span<const std::byte>) { return true; };
         // The answer is longer than one byte, yet the request succeeds because the sink takes the
         // body; were the limit to linger, the next buffered GET would fail.
         r.body_limit = 1;
       }},
      {"PUT with an Expect field", [](HttpRequest& r) {
         r.method = "PUT";
         r.headers.add("Expect", "");
         r.body = std::string("old body");
       }},
  };
  auto plain = [&](const std::string& path) {
    HttpRequest r = get(server.url(path));
    r.headers.add("Host", "plain.example.test");
    return r;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest first = plain("/first");
    c.shape(first);
    auto done = send(std::move(first));
    ASSERT_TRUE(done) << describe(done);
    auto next = send(plain("/next"));
    ASSERT_TRUE(next) << describe(next);
    EXPECT_EQ(next->status, 200);
    EXPECT_EQ(next->body, "answer to GET");  // read whole again: no sink, no limit, not bodiless

    // Taken after both sends have finished and released at the end of the iteration; holding it
    // across a send would block the handler that records the request.
    std::lock_guard lock(mu);
    ASSERT_FALSE(seen.empty());
    const ReceivedRequest& s = seen.back();
    EXPECT_EQ(s.method, "GET");
    EXPECT_EQ(s.target, "/next");
    EXPECT_EQ(s.body, "");
    // Comparing the full list of names catches any leftover field, not just those the cases add.
    std::vector<std::string> names;
    for (const auto& h : s.headers) names.push_back(h.first);
    EXPECT_EQ(names, std::vector<std::string>{"Host"});
    EXPECT_EQ(s.header("Host"), "plain.example.test");
  }
  EXPECT_EQ(server.accepted(), 1);
}

TEST_F(HttpTest, ManyConcurrentRequestsShareOneClient) {
  LoopbackServer server(answer_each([](const ReceivedRequest& r) {
    std::this_thread::sleep_for(5ms);
    return http_response(200, r.target);
  }));
  auto options = plain_options();
  options.max_connections = 6;
  auto& c = client(options);

  constexpr int kRequests = 48;
  std::vector<std::future<HttpResult>> results;
  // Spawning only queues the coroutines; nothing runs until the threads below enter run(), so all
  // 48 compete for the 6 connections.
  for (int i = 0; i < kRequests; ++i)
    results.push_back(asio::co_spawn(io_, c.send(get(server.url("/r" + std::to_string(i)))), asio::use_future));
  std::vector<std::thread> threads;
  // The threads share one io_context, so a request may resume on a different thread from the one
  // it started on.
  for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io_.run(); });
  for (auto& t : threads) t.join();

  for (int i = 0; i < kRequests; ++i) {
    auto r = results[i].get();
    ASSERT_TRUE(r) << describe(r);
    EXPECT_EQ(r->body, "/r" + std::to_string(i));
  }
  EXPECT_LE(server.accepted(), 6);
  EXPECT_EQ(c.active_requests(), 0u);
}

TEST_F(HttpTest, RefusesRequestsItCannotBuild) {
  struct Case {
    const char* name;
    bool allow_plain;
    std::string url;
    std::string method;
    std::pair<std::string, std::string> header;
    HttpErrorReason reason;
  };
  // Each case has one defect and is otherwise acceptable: {a, b} is a plain valid header, and the
  // first URL lacks its closing bracket. No server is started, since a request that fails in
  // construction needs no connection.
  const std::vector<Case> cases = {
      {"not a URL", true, "http://[::1", "GET", {"a", "b"}, HttpErrorReason::invalid_url},
      {"no scheme", true, "127.0.0.1/x", "GET", {"a", "b"}, HttpErrorReason::invalid_url},
      {"ftp", true, "ftp://127.0.0.1/x", "GET", {"a", "b"}, HttpErrorReason::refused_scheme},
      {"plain http not allowed", false, "http://127.0.0.1:9/x", "GET", {"a", "b"}, HttpErrorReason::refused_scheme},
      {"header with CRLF", true, "http://127.0.0.1:9/", "GET", {"x-a", "1\r\nx-b: 2"}, HttpErrorReason::invalid_header},
      {"bad header name", true, "http://127.0.0.1:9/", "GET", {"bad name", "1"}, HttpErrorReason::invalid_header},
      {"bad method", true, "http://127.0.0.1:9/", "GE T", {"a", "b"}, HttpErrorReason::invalid_request},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = plain_options();
    options.allow_plain_http = c.allow_plain;
    // allow_plain_http belongs to the client, not the request, so each case needs its own client.
    auto made = HttpClient::create(io_.get_executor(), options);
    ASSERT_TRUE(made);
    HttpRequest r = get(c.url);
    r.method = c.method;
    r.headers.add(c.header.first, c.header.second);
    auto res = run(made->send(std::move(r)));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().failure, HttpFailure::construction) << describe(res);
    EXPECT_EQ(res.error().reason, c.reason) << describe(res);
  }
}

TEST_F(HttpTest, RefusedConnectionIsAnIoDispatchFailure) {
  // The server exists just long enough to obtain a port; after the inner block nothing listens on
  // it and a connect is refused.
  std::uint16_t port;
  { LoopbackServer gone([](Connection&) {}); port = gone.port(); }
  auto r = send(get("http://127.0.0.1:" + std::to_string(port) + "/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().failure, HttpFailure::dispatch) << describe(r);
  EXPECT_EQ(r.error().connector_kind, ConnectorErrorKind::io);
  EXPECT_EQ(r.error().reason, HttpErrorReason::connect_failed);
}

TEST_F(HttpTest, ClosingTheClientFailsRequestsInFlight) {
  LoopbackServer server([](Connection& c) {
    c.read_request();
    c.wait_peer_closed(5s);
  });
  client();
  auto task = [&]() -> asio::awaitable<HttpResult> {
    // client_ is touched before the wait and not after it, because the timer empties it while the
    // coroutine is suspended.
    auto pending = client_->send(get(server.url()));
    co_return co_await std::move(pending);
  };
  auto fut = asio::co_spawn(io_, task(), asio::use_future);
  asio::steady_timer closer(io_, 100ms);
  // The server gives no answer, so within its 5 s hold only the client's destruction can complete
  // the request.
  closer.async_wait([&](auto) { client_.reset(); });
  io_.run();
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().reason, HttpErrorReason::client_closed) << describe(r);
}

}  // namespace
}  // namespace qv::aws::http::test
