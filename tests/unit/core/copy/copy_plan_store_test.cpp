// Taking a copy plan out of the store: once only, never after it expired, a move only when
// confirmed.
#include <gtest/gtest.h>

#include "core/copy/copy_plan_store.h"

namespace qv::copy {
namespace {

// Drives a plan store through insert, take and size with a fixed clock value passed to take, so
// expiry can be tested to the millisecond without waiting. The table test gives a fresh store one
// plan and checks both the answer and how many plans remain. The second test keeps one store
// across several calls, because there the order of the takes is what matters. Errors are compared
// whole, text included.
constexpr std::int64_t kPlanNow = 1'700'000'000'000;

// The second object has size 0, so an empty object has to survive the round trip through the store
// too.
StoredCopyPlan plan_of(std::string id, CopyOperation operation, std::int64_t expires_at) {
  StoredCopyPlan p;
  p.copy_plan_id = std::move(id);
  p.source = {"src-acct", "us-east-1", "src"};
  p.destination = {"dst-acct", "eu-west-1", "dst"};
  p.objects = {{"a/1", "b/1", 10}, {"a/2", "b/2", 0}};
  p.expires_at = expires_at;
  p.operation = operation;
  p.route = CopyRoute::ViaThisComputer;
  return p;
}

// An unknown id, an expired plan and a plan already taken give this same error, so the caller
// cannot tell them apart.
const CoreError kPlanGone =
    CoreError::invalid_input("copyPlanId", "This copy plan is no longer valid. Review the selection and try again.");
const CoreError kMoveUnconfirmed = CoreError::invalid_input(
    "moveConfirmed", "Moving objects deletes the originals, so it needs explicit confirmation.");

// The last column tells the refusals apart: an expired plan is dropped although take fails (0
// left), while a wrong id or an unconfirmed move leaves the plan stored (1 left). A plan expiring
// at kPlanNow is already gone; one expiring at kPlanNow + 1 is still live.
TEST(CopyPlanStore, TakeDecidesByIdExpiryAndMoveConfirmation) {
  struct Case {
    const char* name;
    CopyOperation operation;
    std::int64_t expires_at;
    const char* asked_id;
    bool move_confirmed;
    std::optional<CoreError> error;  // none: the plan comes out
    std::size_t left;                // plans in the store afterwards
  };
  const Case cases[] = {
      {"a live copy", CopyOperation::Copy, kPlanNow + 1, "cp-1", false, {}, 0},
      {"a copy with the move flag set", CopyOperation::Copy, kPlanNow + 1, "cp-1", true, {}, 0},
      {"an unknown id", CopyOperation::Copy, kPlanNow + 1, "cp-2", false, kPlanGone, 1},
      {"ids compare exactly", CopyOperation::Copy, kPlanNow + 1, "CP-1", false, kPlanGone, 1},
      {"expiring this very millisecond", CopyOperation::Copy, kPlanNow, "cp-1", false, kPlanGone, 0},
      {"expired long ago", CopyOperation::Move, kPlanNow - 600000, "cp-1", true, kPlanGone, 0},
      {"an unconfirmed move", CopyOperation::Move, kPlanNow + 1, "cp-1", false, kMoveUnconfirmed, 1},
      {"a confirmed move", CopyOperation::Move, kPlanNow + 1, "cp-1", true, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CopyPlanStore store;
    const StoredCopyPlan stored = plan_of("cp-1", c.operation, c.expires_at);
    store.insert(stored);
    auto taken = store.take(c.asked_id, c.move_confirmed, kPlanNow);
    if (c.error) {
      ASSERT_FALSE(taken.has_value());
      EXPECT_EQ(taken.error(), *c.error);
    } else {
      ASSERT_TRUE(taken.has_value()) << core_error_display(taken.error());
      // Compares the whole plan, so a field lost or altered in the store fails here.
      EXPECT_EQ(*taken, stored);
    }
    EXPECT_EQ(store.size(), c.left);
  }
}

TEST(CopyPlanStore, APlanIsTakenOnceAndAnUnconfirmedMoveCanBeSentAgain) {
  CopyPlanStore store;
  store.insert(plan_of("copy", CopyOperation::Copy, kPlanNow + 10));
  store.insert(plan_of("move", CopyOperation::Move, kPlanNow + 10));

  ASSERT_TRUE(store.take("copy", false, kPlanNow).has_value());
  auto again = store.take("copy", false, kPlanNow);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), kPlanGone);

  // This refusal must not consume the plan, or the confirmed take below would find nothing.
  EXPECT_EQ(store.take("move", false, kPlanNow).error(), kMoveUnconfirmed);
  // At kPlanNow + 9 the plan, which expires at + 10, has one millisecond left.
  auto confirmed = store.take("move", true, kPlanNow + 9);
  ASSERT_TRUE(confirmed.has_value());
  EXPECT_EQ(confirmed->operation, CopyOperation::Move);
  EXPECT_EQ(store.take("move", true, kPlanNow).error(), kPlanGone);
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace
}  // namespace qv::copy
