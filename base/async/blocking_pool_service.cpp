/*
 * Ties a blocking pool to an Asio execution context through a service that holds a plain pointer.
 * Both functions reach the service through the executor's context, so all executors of one context
 * see the same pool. The pointer owns nothing: the pool must outlive its use through here, and
 * attaching another replaces it.
 */
#include "base/async/blocking_pool_service.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/query.hpp>

#include <atomic>

namespace qv::async {
namespace {

// Per execution context, so each runtime carries its own pool and nothing is global.
class BlockingPoolService final : public boost::asio::execution_context::service {
 public:
  using key_type = BlockingPoolService;
  static inline boost::asio::execution_context::id id;
  explicit BlockingPoolService(boost::asio::execution_context& context) : service(context) {}
  void shutdown() override { pool.store(nullptr); }
  std::atomic<BlockingPool*> pool{nullptr};
};

BlockingPoolService& service_of(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  // Creates the service on first use, so a lookup before any attach finds the initial nullptr.
  return boost::asio::use_service<BlockingPoolService>(context);
}

}  // namespace

void attach_blocking_pool(const boost::asio::any_io_executor& executor, BlockingPool& pool) {
  service_of(executor).pool.store(&pool);
}

BlockingPool* blocking_pool_of(const boost::asio::any_io_executor& executor) {
  return service_of(executor).pool.load();
}

}  // namespace qv::async
