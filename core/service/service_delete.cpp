#include "core/service/service_delete.h"

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/service/service.h"

namespace qv {
namespace {

namespace asio = boost::asio;

// Commands run on a strand of their own; runs and HTTP belong on the runtime beneath it.
asio::awaitable<asio::any_io_executor> runtime_executor() {
  asio::any_io_executor ex = co_await asio::this_coro::executor;
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) co_return strand->get_inner_executor();
  co_return ex;
}

// The client cache builds its HTTP transport on the runtime the first command reaches it from.
asio::awaitable<asio::any_io_executor> attach(Core& core) {
  auto find = runtime_executor();
  auto ex = co_await std::move(find);
  core.deletes.clients->attach_runtime(ex);
  co_return ex;
}

}  // namespace

asio::awaitable<std::expected<del::DeletePlan, CoreError>> objects_delete_plan(Core& core,
                                                                              del::DeletePlanRequest request) {
  auto attached = attach(core);
  co_await std::move(attached);
  std::string id = del::new_delete_plan_id();
  // Fixed before any planning work: a slow plan does not live longer.
  const std::int64_t expires_at = core.deletes.plans->expiry_from_now();
  auto op = del::build_delete_plan(core.deletes.clients, std::move(id), std::move(request), expires_at);
  auto built = co_await std::move(op);
  if (!built) co_return std::unexpected(std::move(built.error()));
  core.deletes.plans->insert(std::move(built->planned));
  co_return std::move(built->reply);
}

asio::awaitable<std::expected<del::ObjectVersions, CoreError>> objects_list_versions(Core& core,
                                                                                   del::ListVersionsRequest request) {
  auto attached = attach(core);
  co_await std::move(attached);
  auto op = del::list_object_versions(core.deletes.clients, std::move(request));
  co_return co_await std::move(op);
}

asio::awaitable<std::expected<del::DeleteStarted, CoreError>> objects_delete_execute(Core& core,
                                                                                   del::DeleteExecuteRequest request,
                                                                                   del::DeleteEventSink sink) {
  auto attached = attach(core);
  auto ex = co_await std::move(attached);
  co_return del::start_delete(core.deletes, ex, std::move(request), std::move(sink));
}

void objects_delete_cancel(Core& core, std::string_view delete_id) { del::cancel_delete(core.deletes, delete_id); }

}  // namespace qv
