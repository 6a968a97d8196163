/*
 * Turns a stored copy plan into queued transfers, one row and one task per planned object. A
 * request first passes the overwrite check, then takes its plan from the store, and the plan's two
 * sides must each yield a client before the first row is inserted. Copies and moves share this
 * path and differ only in the direction and a flag in the target.
 */
#include "core/transfer/enqueue/enqueue_copy.h"

#include "core/log/log.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_queue.h"
#include "core/transfer/queue/transfer_task.h"

namespace qv::transfer {
namespace {

constexpr std::string_view kEnqueueCopyTarget = "quorvane_core::transfer::queue";

// Every route other than ViaThisComputer becomes ServerSide, so a new CopyRoute value would land
// there without a compile error.
TransferRoute route_of(copy::CopyRoute route) {
  return route == copy::CopyRoute::ViaThisComputer ? TransferRoute::ViaThisComputer : TransferRoute::ServerSide;
}

}  // namespace

// The returned views follow the order of plan.objects; a plan without objects gives an empty list,
// not an error.
std::expected<std::vector<TransferView>, CoreError> enqueue_copy(std::shared_ptr<TransferContext> context,
                                                                 const copy::StoredCopyPlan& plan,
                                                                 ConflictPolicy on_conflict, bool overwrite_confirmed,
                                                                 boost::asio::any_io_executor runtime) {
  // This one client is handed to each task below. Getting it before the loop means a failure
  // leaves no rows behind.
  auto source = context->clients->s3_client_for_region(plan.source.account_context_id, plan.source.region,
                                                       s3::ClientKind::Transfer);
  if (!source) return std::unexpected(std::move(source.error()));
  // Asked for only so that a destination that cannot give a client stops the command here.
  auto destination = context->clients->s3_client_for_region(plan.destination.account_context_id,
                                                            plan.destination.region, s3::ClientKind::Transfer);
  if (!destination) return std::unexpected(std::move(destination.error()));

  QV_INFO(kEnqueueCopyTarget, "enqueueing a copy", log::field("copy_plan_id", plan.copy_plan_id),
          log::field("operation", copy::copy_operation_name(plan.operation)),
          log::field("route", copy::copy_route_name(plan.route)),
          log::field("source_context", plan.source.account_context_id), log::field("source_bucket", plan.source.bucket),
          log::field("destination_context", plan.destination.account_context_id),
          log::field("destination_bucket", plan.destination.bucket), log::field("objects", plan.objects.size()),
          log::field("on_conflict", conflict_policy_name(on_conflict)),
          log::field("overwrite_confirmed", overwrite_confirmed));

  const bool move = plan.operation == copy::CopyOperation::Move;
  std::vector<TransferView> views;
  views.reserve(plan.objects.size());
  for (const copy::PlannedCopyObject& object : plan.objects) {
    // The row's own account, bucket and key describe the source side; the destination side is
    // carried only inside the target.
    NewTransfer t;
    t.direction = move ? TransferDirection::Move : TransferDirection::Copy;
    t.account_context_id = plan.source.account_context_id;
    t.bucket = plan.source.bucket;
    t.key = object.source_key;
    t.target = CopyOrMoveTarget{
        TransferDestination{plan.destination.account_context_id, plan.destination.bucket, object.destination_key},
        object.size, move, route_of(plan.route)};
    t.size = object.size;
    t.on_conflict = on_conflict;
    t.overwrite_confirmed = overwrite_confirmed;
    // The row has to exist before its task starts, because the task is given nothing but the row's
    // id to find it by. The view is moved into the list last, since the spawn still reads that id.
    TransferView view = insert_transfer(*context, std::move(t));
    spawn_transfer_task(context, view.transfer_id, *source, runtime);
    views.push_back(std::move(view));
  }
  return views;
}

std::expected<std::vector<TransferView>, CoreError> enqueue_copy_request(std::shared_ptr<TransferContext> context,
                                                                         copy::CopyPlanStore& plans,
                                                                         const EnqueueCopyRequest& request,
                                                                         std::int64_t now_ms,
                                                                         boost::asio::any_io_executor runtime) {
  // Must stay ahead of the take: a request refused here leaves the plan in the store, so the user
  // can confirm and send the same copy_plan_id again.
  if (auto ok = check_overwrite_confirmed(request.on_conflict, request.overwrite_confirmed); !ok)
    return std::unexpected(std::move(ok.error()));
  // The move confirmation and the current time go to the store, which decides on them. From here
  // on a failure no longer gives the plan back.
  auto plan = plans.take(request.copy_plan_id, request.move_confirmed, now_ms);
  if (!plan) return std::unexpected(std::move(plan.error()));
  return enqueue_copy(std::move(context), *plan, request.on_conflict, request.overwrite_confirmed, std::move(runtime));
}

}  // namespace qv::transfer
