// A body read whole stops at the request's limit; bodies given to a sink do not.
#include "http_test_support.h"

namespace qv::aws::http::test {
namespace {

using Framing = Flood::Framing;

// The refusal message checked below spells this value out as 1 MiB, so the two have to change
// together.
constexpr std::size_t kLimit = 1024 * 1024;
// Far more than the limit and every socket buffer between the two ends together.
constexpr std::uint64_t kFlood = 256ull * 1024 * 1024;
// What the kernel may still take after the client stopped reading.
constexpr std::uint64_t kSocketSlack = 32ull * 1024 * 1024;

// Covers the three ways a body can end: a declared length, chunks, or the closing of the
// connection. Exactly the limit passes and one byte more is refused. A declared length can be
// judged from the headers; the other two show their size only while being read.
TEST_F(HttpTest, ABodyReadWholeIsRefusedOnceItPassesTheLimit) {
  const struct {
    const char* what;
    int status;
    Framing framing;
    std::uint64_t size;
    std::string method = "GET";
    // Last, so that the rows expecting a refusal can leave it out; a row that is accepted must
    // spell out its method to reach it.
    bool refused = true;
  } cases[] = {
      {"exactly the limit", 200, Framing::length, kLimit, "GET", false},
      {"exactly the limit, chunked", 200, Framing::chunked, kLimit, "GET", false},
      {"exactly the limit, ended by the close", 200, Framing::close, kLimit, "GET", false},
      {"a declared length one byte over", 200, Framing::length, kLimit + 1},
      {"a declared length far over", 200, Framing::length, kFlood},
      {"an error answer's declared length over", 503, Framing::length, kFlood},
      {"an endless chunked body", 200, Framing::chunked, kFlood},
      {"an endless body ended by the close", 200, Framing::close, kFlood},
      {"an endless chunked error answer", 500, Framing::chunked, kFlood},
      {"a HEAD answer naming a large length", 200, Framing::length, kFlood, "HEAD", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Shared with the server, which records in it what it managed to send.
    auto f = std::make_shared<Flood>();
    f->status = c.status;
    f->framing = c.framing;
    f->size = c.size;
    f->wait_above = kLimit;
    LoopbackServer server(flood(f));
    HttpRequest r = get(server.url("/answer"));
    r.method = c.method;
    r.body_limit = kLimit;
    auto res = send(std::move(r));
    if (!c.refused) {
      ASSERT_TRUE(res) << describe(res);
      // A HEAD answer names a length but carries no body, so 256 MiB in the header must not count
      // against the limit.
      EXPECT_EQ(res->body.value_or("").size(), c.method == "HEAD" ? 0 : kLimit);
      continue;
    }
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().failure, HttpFailure::response);
    EXPECT_EQ(res.error().reason, HttpErrorReason::body_too_large) << describe(res);
    EXPECT_EQ(res.error().message, "the answer is larger than the 1 MiB it may take");
    ASSERT_TRUE(res.error().partial);
    // The status survives the refusal, so a caller can still tell a 503 from a 200.
    EXPECT_EQ(res.error().partial->status, c.status);
    if (c.framing == Framing::length) {
      // The server sees the close a moment after the client reports.
      for (int i = 0; i < 500 && !f->closed_before_body; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(f->closed_before_body) << "the client waited for a body it could not take";
    } else {
      // At most 1 + 32 = 33 MiB of the 256 MiB on offer.
      EXPECT_LT(f->written.load(), kLimit + kSocketSlack) << "the client read on past its limit";
    }
  }
}

TEST_F(HttpTest, ABodyGivenToASinkIsNotBoundByTheLimit) {
  // Over three times the limit, and the odd 5 bytes keep it from being a whole number of MiB.
  constexpr std::uint64_t kSize = 3 * kLimit + 5;
  LoopbackServer server(serve_pattern(kSize));
  std::uint64_t taken = 0;
  HttpRequest r = get(server.url("/object"));
  r.body_limit = kLimit;
  r.sink = [&](std::span<const std::byte> chunk) {
    taken += chunk.size();
    return true;
  };
  auto res = send(std::move(r));
  ASSERT_TRUE(res) << describe(res);
  EXPECT_EQ(taken, kSize);
}

// The sink is for the object, so an error body is returned in the answer instead. Passing the
// limit is no failure here: send succeeds with the status and a shortened body.
TEST_F(HttpTest, AnEndlessErrorAnswerToASinkRequestIsKeptInPartAndNotReadOn) {
  auto f = std::make_shared<Flood>();
  f->status = 500;
  f->size = kFlood;
  LoopbackServer server(flood(f));
  HttpRequest r = get(server.url("/object"));
  r.sink = [](std::span<const std::byte>) { return true; };
  auto res = send(std::move(r));
  ASSERT_TRUE(res) << describe(res);
  EXPECT_EQ(res->status, 500);
  // This test sets no body_limit of its own.
  EXPECT_EQ(res->body.value_or("").size(), kLimit) << "the first MiB is kept for the error document";
  EXPECT_LT(f->written.load(), kLimit + kSocketSlack) << "the client read on past what it keeps";
}

}  // namespace
}  // namespace qv::aws::http::test
