// Each client kind has its own connection pool: stalled transfers cannot hold up a listing.
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <future>
#include <thread>

#include "tests/unit/core/browse/browse_test_support.h"
#include "tests/unit/core/browse/fake_peer.h"
#include "platform/aws/s3/retry_policy.h"
#include "platform/aws/s3/s3_list.h"
#include "platform/aws/s3/s3_object.h"

namespace qv::browse::test {
namespace {

namespace asio = boost::asio;

constexpr const char* kKindsConfig =
    R"({"region": "us-east-1",
        "keys": [{"access_key": "AKIDKINDS", "secret_key": "kinds-secret", "account": "111122223333"}],
        "buckets": [{"name": "home"}]})";

constexpr int kStalled = 32;

TEST(S3ClientKinds, AListingIsAnsweredWhileTransferRequestsAreStalledOnTheSameEndpoint) {
  FakeS3 fake(kKindsConfig);
  ASSERT_TRUE(fake.ok());
  fake.control("POST", "s3/objects", {{"bucket", "home"}, {"key", "held"}, {"body", "data"}});
  fake.fault({{"operation", "GetObject"}, {"action", "stall"}, {"seconds", 120}, {"times", kStalled}});

  BrowseHarness h;
  h.directory->add("acct", fake.url(), "AKIDKINDS", "kinds-secret");
  auto transfer = h.clients->s3_client_for_bucket("acct", "home", s3::ClientKind::Transfer);
  auto browse = h.clients->s3_client_for_bucket("acct", "home", s3::ClientKind::Browse);
  ASSERT_TRUE(transfer.has_value());
  ASSERT_TRUE(browse.has_value());

  auto strand = asio::make_strand(h.runtime.executor());
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
  std::vector<std::future<aws::s3::Result<aws::s3::GetObjectResult>>> gets;
  for (int i = 0; i < kStalled; ++i) {
    signals.push_back(std::make_unique<asio::cancellation_signal>());
    gets.push_back(asio::co_spawn(strand, aws::s3::get_object(*transfer->client, {"home", "held"}),
                                  asio::bind_cancellation_slot(signals.back()->slot(), asio::use_future)));
  }
  // Every transfer request has reached the server and is held there.
  int fired = 0;
  for (int i = 0; i < 200 && fired < kStalled; ++i) {
    auto rules = fake.control("GET", "faults");
    fired = rules["rules"].empty() ? 0 : rules["rules"][0].value("fired", 0);
    if (fired < kStalled) std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(fired, kStalled) << "a transfer pool of fewer connections queues some of them";

  auto listed = h.runtime.block_on([&]() -> asio::awaitable<bool> {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer limit(co_await asio::this_coro::executor, 10s);
    auto list = aws::s3::list_objects_v2(*browse->client, {"home"});
    auto winner = co_await (std::move(list) || limit.async_wait(asio::use_awaitable));
    co_return winner.index() == 0 && std::get<0>(winner).has_value();
  }());
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(*listed) << "the listing waited behind the stalled transfers";

  for (auto& s : signals) asio::post(strand, [s = s.get()] { s->emit(asio::cancellation_type::terminal); });
  for (auto& g : gets) {
    auto r = g.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(aws::is_cancellation(r.error()));
  }
}

}  // namespace
}  // namespace qv::browse::test
