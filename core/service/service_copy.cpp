/*
 * Turns a copy request into a stored plan: the client cache first gets the runtime, then the plan
 * is built, and its result splits in two. The planned half goes into the store, the reply half to
 * the caller. A failed build stores nothing.
 */
#include "core/service/service_copy.h"

#include <limits>

#include "core/clock/clock.h"
#include "core/service/service.h"
#include "core/service/service_runtime.h"

namespace qv {

namespace asio = boost::asio;

asio::awaitable<std::expected<copy::CopyPlan, CoreError>> transfers_plan_copy(Core& core,
                                                                              copy::CopyPlanRequest request) {
  auto attached = attach_clients(*core.copies.clients);
  co_await std::move(attached);
  copy::CopyPlanLimits limits;
  limits.object_cap = core.copies.object_cap;
  auto op = copy::build_copy_plan(core.copies.clients, copy::new_copy_plan_id(), std::move(request), limits);
  auto built = co_await std::move(op);
  if (!built) co_return std::unexpected(std::move(built.error()));
  // The lifetime counts from the plan's completion, so a slow plan is never born expired.
  const std::int64_t now = unix_now_ms();
  const std::int64_t lifetime = core.copies.plan_lifetime.count();
  // Caps the expiry instead of letting the signed sum overflow: with now = 1000, a lifetime of 500
  // gives 1500, while the largest possible lifetime gives the largest value.
  built->expire_at(lifetime > std::numeric_limits<std::int64_t>::max() - now ? std::numeric_limits<std::int64_t>::max()
                                                                             : now + lifetime);
  core.copies.plans->prune(now);
  core.copies.plans->insert(std::move(built->planned));
  co_return std::move(built->reply);
}

}  // namespace qv
