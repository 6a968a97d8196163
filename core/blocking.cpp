/*
 * Ties a blocking pool to an Asio execution context, so that code holding only an executor can
 * find it. attach_blocking_pool stores a pointer in a service of that context, and
 * blocking_pool_of reads it back, giving null before an attach and after shutdown. The pool is not
 * owned here, so it must stay alive while it can be looked up.
 */
#include "core/blocking.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include <atomic>
#include <string>

namespace qv {
namespace {

class BlockingErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "blocking"; }
  std::string message(int) const override { return "background task failed"; }
};

// Per execution context, so each runtime carries its own pool and nothing is global.
class BlockingPoolService final : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingPoolService;
  static inline boost::asio::execution_context::id id;
  explicit BlockingPoolService(boost::asio::execution_context& context) : service(context) {}
  void shutdown() override { pool.store(nullptr); }
  std::atomic<async::BlockingPool*> pool{nullptr};
};

BlockingPoolService& service_of(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  // use_service creates the service on first use, so a lookup before any attach finds null.
  return boost::asio::use_service<BlockingPoolService>(context);
}

}  // namespace

std::error_code background_task_failed() {
  static const BlockingErrorCategory category;
  // The value must not be 0, which would read as success.
  return std::error_code(1, category);
}

void attach_blocking_pool(const boost::asio::any_io_executor& executor, async::BlockingPool& pool) {
  service_of(executor).pool.store(&pool);
}

async::BlockingPool* blocking_pool_of(const boost::asio::any_io_executor& executor) {
  return service_of(executor).pool.load();
}

}  // namespace qv
