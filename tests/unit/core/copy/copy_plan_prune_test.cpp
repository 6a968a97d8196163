// Pruning the plan store: a plan is gone at its expiry itself, later ones stay.
#include <gtest/gtest.h>

#include "core/copy/copy_plan_store.h"

namespace qv::copy {
namespace {

TEST(CopyPlanPrune, DropsPlansAtOrBeforeTheTimeAndKeepsTheRest) {
  CopyPlanStore store;
  for (auto [id, expires] : {std::pair{"early", 99}, std::pair{"at", 100}, std::pair{"late", 101}}) {
    StoredCopyPlan plan;
    plan.copy_plan_id = id;
    plan.expires_at = expires;
    store.insert(plan);
  }
  store.prune(100);
  EXPECT_EQ(store.size(), 1u);
  EXPECT_TRUE(store.take("late", false, 100).has_value());
  EXPECT_EQ(store.take("at", false, 0).error(), plan_no_longer_valid());
}

}  // namespace
}  // namespace qv::copy
