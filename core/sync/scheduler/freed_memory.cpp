#include "core/sync/scheduler/freed_memory.h"

#include <malloc.h>

#include "core/blocking/blocking.h"

namespace qv::sync {

boost::asio::awaitable<void> give_back_freed_memory() {
  auto trim = [] { return ::malloc_trim(0); };
  // Nothing to report: a trim that did not run leaves the memory where it was.
  (void)co_await run_blocking_task(std::move(trim));
}

}  // namespace qv::sync
