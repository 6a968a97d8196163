/*
 * Turns a confirmed plan into a background run and lets that run be cancelled by id. start_delete
 * redeems the plan, resolves a client, registers a TransferControl under a new id and spawns
 * run_delete; cancel_delete finds the same control through the shared table. Errors up to the
 * spawn are returned to the caller, while later ones reach the sink as events.
 */
#include "core/delete/delete_execute.h"

#include <boost/asio/co_spawn.hpp>

#include "base/async/clock.h"
#include "base/async/spawn.h"
#include "base/async/task_end.h"
#include "base/json/stream_writer.h"
#include "core/delete/delete_engine.h"
#include "core/log/log.h"
#include "core/transfer/control/transfer_control.h"

namespace qv::del {

namespace {
constexpr std::string_view kDeleteExecuteTarget = "quorvane_core::delete";
}

std::expected<DeleteStarted, CoreError> start_delete(DeleteServices& services,
                                                     const boost::asio::any_io_executor& runtime,
                                                     DeleteExecuteRequest request, DeleteEventSink sink) {
  auto plan = services.plans->take(request.delete_plan_id, request.confirmation);
  if (!plan) return std::unexpected(std::move(plan.error()));
  // The plan is consumed from here on, whatever follows.
  auto client = services.clients->s3_client_for_region(plan->account_context_id, plan->region, s3::ClientKind::Browse);
  if (!client) return std::unexpected(std::move(client.error()));
  // Stops a delete from running with another account's client, before anything is registered or
  // sent.
  if (client->account_context_id != plan->account_context_id)
    return std::unexpected(CoreError::internal("The resolved client does not belong to the plan's account context."));

  // The counter keeps ids apart when two deletes start in the same millisecond: they share the
  // time part and differ in the last number.
  const std::uint64_t n = services.counter.fetch_add(1);
  std::string delete_id = "del-" + std::to_string(services.clock->unix_now_ms()) + "-" + std::to_string(n);
  auto control = std::make_shared<transfer::TransferControl>();
  // Must precede the spawn. A short run could otherwise finish and remove its id before it was
  // inserted, leaving an entry that nothing clears.
  services.running->insert(delete_id, control);
  QV_INFO(kDeleteExecuteTarget, "starting a delete", log::field("delete_id", delete_id),
          log::field("delete_plan_id", plan->delete_plan_id),
          log::field("account_context_id", plan->account_context_id), log::field("bucket", plan->bucket),
          log::field("region", plan->region), log::field("versioning", browse::versioning_state_name(plan->versioning)),
          log::field("objects", plan->targets.size()));

  DeleteRun run{delete_id,       std::move(*plan), std::move(*client), std::move(control),
                std::move(sink), services.running, services.clock};
  // Built before `run` is moved into the task, and holding its own copies, because the run's frame
  // may be gone when this is called. `deleted` is a shared pointer, so the event carries the count
  // of the last settled batch; the list of failed keys is not available here and goes out empty.
  auto failed = [running = services.running, sink = run.sink, id = delete_id, account = run.plan.account_context_id,
                 bucket = run.plan.bucket, deleted = run.deleted](const std::string&) {
    running->remove(id);
    sink(delete_event_json(
        DeleteFailed{id, account, bucket, *deleted, {}, CoreError::internal("The delete stopped unexpectedly.")}));
  };
  async::spawn_task(runtime, run_delete(std::move(run)), async::TaskEnd(runtime, "a delete", std::move(failed)));
  return DeleteStarted{std::move(delete_id)};
}

void cancel_delete(DeleteServices& services, std::string_view delete_id) {
  // Removing and looking up are one step, so a second cancel of the same id does nothing. The
  // run's own later remove finds no entry, and the run still sends its final event.
  auto control = services.running->remove(delete_id);
  if (!control) return;
  control->cancel();
  QV_INFO(kDeleteExecuteTarget, "cancelled a delete", log::field("delete_id", delete_id));
}

std::string delete_started_json(const DeleteStarted& started) {
  std::string out;
  json::StreamWriter(out).begin_object().member("deleteId", started.delete_id).end_object();
  return out;
}

}  // namespace qv::del
