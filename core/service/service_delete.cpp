/*
 * Serves the delete commands from one shared state, `core.deletes`, which holds the client cache
 * and the stored plans. Planning puts a plan there and answers with its reply half; execution and
 * cancel are handed the same state. Each coroutine here gives the client cache the runtime before
 * it does any work with it.
 */
#include "core/service/service_delete.h"

#include "core/service/service.h"
#include "core/service/service_runtime.h"

namespace qv {
namespace {

namespace asio = boost::asio;

}  // namespace

asio::awaitable<std::expected<del::DeletePlan, CoreError>> objects_delete_plan(Core& core,
                                                                               del::DeletePlanRequest request) {
  auto attached = attach_clients(*core.deletes.clients);
  co_await std::move(attached);
  std::string id = del::new_delete_plan_id();
  // Fixed before any planning work: a slow plan does not live longer.
  const std::int64_t expires_at = core.deletes.plans->expiry_from_now();
  auto op = del::build_delete_plan(core.deletes.clients, std::move(id), std::move(request), expires_at);
  auto built = co_await std::move(op);
  // A failed build returns here, before the insert, so the store holds no entry for the id made
  // above.
  if (!built) co_return std::unexpected(std::move(built.error()));
  core.deletes.plans->insert(std::move(built->planned));
  co_return std::move(built->reply);
}

asio::awaitable<std::expected<del::ObjectVersions, CoreError>> objects_list_versions(Core& core,
                                                                                     del::ListVersionsRequest request) {
  auto attached = attach_clients(*core.deletes.clients);
  co_await std::move(attached);
  auto op = del::list_object_versions(core.deletes.clients, std::move(request));
  co_return co_await std::move(op);
}

asio::awaitable<std::expected<del::DeleteStarted, CoreError>> objects_delete_execute(Core& core,
                                                                                     del::DeleteExecuteRequest request,
                                                                                     del::DeleteEventSink sink) {
  auto attached = attach_clients(*core.deletes.clients);
  // Execution is the one command that keeps the executor, because the run it starts needs one that
  // is not the command's strand.
  auto ex = co_await std::move(attached);
  // `start_delete` is a plain call, not awaited: the caller gets its answer, and the run's events
  // go to the sink.
  co_return del::start_delete(core.deletes, ex, std::move(request), std::move(sink));
}

void objects_delete_cancel(Core& core, std::string_view delete_id) { del::cancel_delete(core.deletes, delete_id); }

}  // namespace qv
