// The identity cache of SharedCredentialsProvider: single-flight, failures never cached,
// refresh within the margin, shared by copies and not by new handles.
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "credentials_test_support.h"
#include "platform/aws/credentials/credentials_provider.h"

namespace qv::aws::test {
namespace {

// Counts its calls; each call waits a little on a timer, so concurrent callers overlap.
class CountingProvider final : public CredentialsProvider {
 public:
  // Mutable because provide_credentials is const yet has to count.
  mutable std::atomic<int> calls{0};
  // Read after the wait, so it is the value at the end of a call that decides its outcome.
  std::atomic<bool> fail{false};
  // The default of an hour is far beyond the refresh margin, so credentials stay cached unless a
  // test shortens it.
  std::chrono::seconds lifetime{3600};

  // The call number is taken before the wait and goes into the key or the error text, so AKID2 or
  // "boom 2" tells a test which call produced a result.
  asio::awaitable<ProvideResult> provide_credentials() const override {
    const int n = ++calls;
    // Suspending here lets the other coroutines start while this call is still open. Without it
    // the first call could finish before the second resolve began, and the cache alone would
    // explain a count of 1.
    asio::steady_timer t(co_await asio::this_coro::executor, 20ms);
    // as_tuple returns a timer error as a value instead of throwing; it is ignored.
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    if (fail) {
      co_return std::unexpected(
          CredentialsFailure{"boom " + std::to_string(n), nullptr, CredentialsFailure::Kind::ProviderError});
    }
    ProvidedCredentials c;
    c.keys = Credentials("AKID" + std::to_string(n), "secret");
    c.expiry = std::chrono::system_clock::now() + lifetime;
    c.provider_name = "Counting";
    co_return c;
  }
  std::string debug_string() const override { return "CountingProvider"; }
};

class IdentityCacheTest : public RequestTest {
 protected:
  // Starts n resolves at once and waits for all of them.
  std::vector<ProvideResult> resolve_concurrently(const SharedCredentialsProvider& handle, int n) {
    // Held by shared_ptr, so each coroutine has its own hold on the vector. Results are appended
    // as the resolves finish, which need not be the order they were started in.
    auto results = std::make_shared<std::vector<ProvideResult>>();
    for (int i = 0; i < n; ++i) {
      asio::co_spawn(
          io_, [handle, results]() -> asio::awaitable<void> { results->push_back(co_await handle.resolve()); },
          asio::detached);
    }
    // An io_context that has run out of work stays stopped, and run() would return at once without
    // restart(). run() then returns when the spawned resolves are done.
    io_.restart();
    io_.run();
    return *results;
  }
};

TEST_F(IdentityCacheTest, ConcurrentResolvesMakeOneProviderCall) {
  auto p = std::make_shared<CountingProvider>();
  SharedCredentialsProvider handle(p);
  // All 16 must get AKID1: the first starts the call, and the rest join it or find its result.
  auto results = resolve_concurrently(handle, 16);
  ASSERT_EQ(results.size(), 16u);
  for (auto& r : results) {
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->keys.access_key_id, "AKID1");
  }
  EXPECT_EQ(p->calls.load(), 1);
  // Made after the shared call has ended, so this one is answered from the cache and the count
  // stays at 1.
  EXPECT_EQ(run(handle.resolve())->keys.access_key_id, "AKID1");
  EXPECT_EQ(p->calls.load(), 1);
}

// Calls 1 and 2 fail with different texts, which shows that the second resolve asked the provider
// again. Call 3 succeeds and is kept, so the fourth resolve also gives AKID3 and the count ends at
// 3.
TEST_F(IdentityCacheTest, FailuresAreNotCached) {
  auto p = std::make_shared<CountingProvider>();
  p->fail = true;
  SharedCredentialsProvider handle(p);
  auto first = run(handle.resolve());
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, "boom 1");
  auto second = run(handle.resolve());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "boom 2");
  p->fail = false;
  auto third = run(handle.resolve());
  ASSERT_TRUE(third.has_value());
  EXPECT_EQ(third->keys.access_key_id, "AKID3");
  EXPECT_EQ(run(handle.resolve())->keys.access_key_id, "AKID3");
  EXPECT_EQ(p->calls.load(), 3);
}

TEST_F(IdentityCacheTest, CredentialsNearTheirExpiryAreFetchedAgain) {
  auto p = std::make_shared<CountingProvider>();
  // With 9 s left, credentials are already due for refresh when they arrive, so the second resolve
  // calls the provider again and gets AKID2.
  p->lifetime = 9s;  // inside the 10 s margin
  SharedCredentialsProvider handle(p);
  EXPECT_EQ(run(handle.resolve())->keys.access_key_id, "AKID1");
  EXPECT_EQ(run(handle.resolve())->keys.access_key_id, "AKID2");
  // Affects only calls from here on. The cached AKID2 still has its 9 s lifetime, so the next
  // resolve fetches AKID3; that one has 11 s, and the last resolve may reuse it as long as it
  // comes within about a second.
  p->lifetime = 11s;  // just outside it
  EXPECT_EQ(run(handle.resolve())->keys.access_key_id, "AKID3");
  EXPECT_EQ(run(handle.resolve())->keys.access_key_id, "AKID3");
  EXPECT_EQ(p->calls.load(), 3);
}

// A missing expiry must pass through the cache as missing, not be replaced by a made-up time.
TEST_F(IdentityCacheTest, CredentialsWithoutExpiryStay) {
  ProvidedCredentials c;
  c.keys = Credentials("AKIDSTATIC", "s");
  c.provider_name = "Static";
  SharedCredentialsProvider handle(static_provider(c));
  auto r = run(handle.resolve());
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->expiry.has_value());
  EXPECT_EQ(r->provider_name, "Static");
}

TEST_F(IdentityCacheTest, CopiesShareTheCacheAndNewHandlesDoNot) {
  auto p = std::make_shared<CountingProvider>();
  SharedCredentialsProvider handle(p);
  SharedCredentialsProvider copy = handle;
  // The partition value goes with the cache: equal for copies, different for a handle made anew.
  EXPECT_EQ(copy.partition(), handle.partition());
  EXPECT_EQ(run(handle.resolve())->keys.access_key_id, "AKID1");
  EXPECT_EQ(run(copy.resolve())->keys.access_key_id, "AKID1");
  EXPECT_EQ(p->calls.load(), 1);

  // The cache belongs to the handle and not to the provider, so this handle makes call 2 and gets
  // AKID2, while the first handle still answers AKID1 without a further call.
  SharedCredentialsProvider other(p);  // same provider, new handle
  EXPECT_NE(other.partition(), handle.partition());
  EXPECT_EQ(run(other.resolve())->keys.access_key_id, "AKID2");
  EXPECT_EQ(run(handle.resolve())->keys.access_key_id, "AKID1");
  EXPECT_EQ(p->calls.load(), 2);
}

// as_source() gives a callable that yields the bare keys, without expiry or provider name. Two
// draws with one provider call show that it goes through the handle's cache and does not bypass
// it.
TEST_F(IdentityCacheTest, SourceDrawsThroughTheCache) {
  auto p = std::make_shared<CountingProvider>();
  SharedCredentialsProvider handle(p);
  auto source = handle.as_source();
  auto a = run(source());
  auto b = run(source());
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->access_key_id, "AKID1");
  EXPECT_EQ(b->access_key_id, "AKID1");
  EXPECT_EQ(p->calls.load(), 1);
}

}  // namespace
}  // namespace qv::aws::test
