/*
 * Turns the enqueue commands into calls on the transfer layer. Each command first awaits
 * attach_clients on the transfer clients, which yields the runtime, then passes that runtime and
 * the shared transfer context to the matching enqueue function. Downloads and uploads await a
 * second operation, while a copy ends in a plain call.
 */
#include "core/service/service_transfer_enqueue.h"

#include "core/clock/clock.h"
#include "core/service/service.h"
#include "core/service/service_runtime.h"
#include "core/transfer/enqueue/enqueue_copy.h"
#include "core/transfer/enqueue/enqueue_download.h"
#include "core/transfer/enqueue/enqueue_upload.h"

namespace qv {
namespace {

namespace asio = boost::asio;

}  // namespace

asio::awaitable<EnqueueResult> transfers_enqueue_download(Core& core, transfer::EnqueueDownloadRequest request) {
  // Keep the awaitable in a named local and move it into co_await, as g++ 12 may destroy a
  // temporary of a co_await expression twice.
  auto attached = attach_clients(*core.transfers->clients);
  auto runtime = co_await std::move(attached);
  auto op = transfer::enqueue_download(core.transfers, std::move(request), std::move(runtime));
  co_return co_await std::move(op);
}

asio::awaitable<EnqueueResult> transfers_enqueue_upload(Core& core, transfer::EnqueueUploadRequest request) {
  auto attached = attach_clients(*core.transfers->clients);
  auto runtime = co_await std::move(attached);
  auto op = transfer::enqueue_upload(core.transfers, std::move(request), std::move(runtime));
  co_return co_await std::move(op);
}

asio::awaitable<EnqueueResult> transfers_enqueue_copy(Core& core, transfer::EnqueueCopyRequest request) {
  auto attached = attach_clients(*core.transfers->clients);
  auto runtime = co_await std::move(attached);
  // The clock is read after the wait, so the time passed is that of the enqueue, not of the
  // command's arrival.
  co_return transfer::enqueue_copy_request(core.transfers, *core.copies.plans, request, unix_now_ms(),
                                           std::move(runtime));
}

}  // namespace qv
