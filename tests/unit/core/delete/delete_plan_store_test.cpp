// The plan store: the lifetime on an injected clock, one use, and the typed phrase.
#include <gtest/gtest.h>

#include "base/async/manual_clock.h"
#include "core/delete/delete_services.h"

namespace qv::del {
namespace {

using namespace std::chrono_literals;

// Every plan gets the same account, region, bucket and single target, so the tests vary just the
// id, the expiry and the phrase. Leaving the phrase out makes a plan that needs no confirmation.
PlannedDelete store_plan(std::string id, std::int64_t expires_at, std::optional<std::string> phrase = std::nullopt) {
  PlannedDelete p;
  p.delete_plan_id = std::move(id);
  p.account_context_id = "acct-1";
  p.region = "us-east-1";
  p.bucket = "b";
  p.targets = {{"k", std::nullopt}};
  p.confirmation_phrase = std::move(phrase);
  p.expires_at = expires_at;
  return p;
}

class DeletePlanStoreTest : public ::testing::Test {
 protected:
  // Must stay declared before store_: members are initialised in declaration order, and store_ is
  // built from this clock.
  std::shared_ptr<async::ManualClock> clock_ = std::make_shared<async::ManualClock>();
  DeletePlanStore store_{600s, clock_};
};

TEST_F(DeletePlanStoreTest, ValidUntilItsExpiryAndUsedOnce) {
  const std::int64_t expires = store_.expiry_from_now();
  EXPECT_EQ(expires, store_.now_ms() + 600000);
  store_.insert(store_plan("dpl-a", expires));
  store_.insert(store_plan("dpl-b", expires));
  // One millisecond short of the 600000 ms lifetime, the last moment at which a plan can still be
  // taken.
  clock_->advance(599999ms);
  auto taken = store_.take("dpl-a", std::nullopt);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->delete_plan_id, "dpl-a");
  EXPECT_EQ(store_.take("dpl-a", std::nullopt).error(), plan_gone_error());
  EXPECT_EQ(store_.size(), 1u);  // the other plan of the same selection stays
  // At the expiry itself the plan is gone, and the take removes it.
  clock_->advance(1ms);
  // The clock now equals the expiry (599999 + 1), so validity means strictly before it. A used, an
  // expired and an unknown id all give the same error.
  EXPECT_EQ(store_.take("dpl-b", std::nullopt).error(), plan_gone_error());
  EXPECT_EQ(store_.size(), 0u);
  EXPECT_EQ(store_.take("never-issued", std::nullopt).error(), plan_gone_error());
}

TEST_F(DeletePlanStoreTest, AnInsertPrunesPlansThatReachedTheirExpiry) {
  // After 10 ms the first plan is exactly at its expiry and the second has 1 ms left. The size is
  // read before any take, so the drop to two plans can come only from the insert.
  const std::int64_t now = store_.now_ms();
  store_.insert(store_plan("dpl-old", now + 10));
  store_.insert(store_plan("dpl-later", now + 11));
  clock_->advance(10ms);
  store_.insert(store_plan("dpl-new", now + 1000));
  EXPECT_EQ(store_.size(), 2u);
  EXPECT_FALSE(store_.take("dpl-old", std::nullopt).has_value());
  EXPECT_TRUE(store_.take("dpl-later", std::nullopt).has_value());
}

TEST_F(DeletePlanStoreTest, PhraseMustBeTypedExactlyAndAWrongOneKeepsThePlan) {
  const std::int64_t expires = store_.expiry_from_now();
  store_.insert(store_plan("dpl-p", expires, "permanently delete"));
  // One error covers a missing phrase, wrong case, a trailing space and an empty text. It quotes
  // the phrase the user has to type.
  const CoreError wrong = CoreError::invalid_input("confirmation", "Type \"permanently delete\" to confirm this delete.");
  for (std::optional<std::string> typed : {std::optional<std::string>(), std::optional<std::string>("Permanently delete"),
                                           std::optional<std::string>("permanently delete "),
                                           std::optional<std::string>("")}) {
    auto refused = store_.take("dpl-p", typed);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), wrong) << typed.value_or("<none>");
  }
  EXPECT_EQ(store_.size(), 1u);
  EXPECT_TRUE(store_.take("dpl-p", "permanently delete").has_value());

  // A plan without a phrase is taken whatever was typed.
  store_.insert(store_plan("dpl-q", expires));
  EXPECT_TRUE(store_.take("dpl-q", "anything").has_value());
}

TEST_F(DeletePlanStoreTest, ExpiryHoldsAtTheLargestValue) {
  // Adding a positive clock reading to this lifetime would overflow 64 bits, so the expiry has to
  // stop at the largest value instead of wrapping into the past.
  DeletePlanStore forever(std::chrono::milliseconds::max(), clock_);
  EXPECT_EQ(forever.expiry_from_now(), std::numeric_limits<std::int64_t>::max());
}

TEST(RunningDeletesTable, RemoveGivesTheControlOnce) {
  RunningDeletes running;
  running.insert("del-1-0", nullptr);
  // The stored control is itself null, so the size is what shows that the entry was present and
  // then removed.
  EXPECT_EQ(running.size(), 1u);
  running.remove("del-1-0");
  EXPECT_EQ(running.size(), 0u);
  EXPECT_EQ(running.remove("del-1-0"), nullptr);
}

}  // namespace
}  // namespace qv::del
