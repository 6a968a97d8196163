/*
 * Chooses an executor whose handlers do not overlap, leaving out the strand where a flag on the
 * context says one thread runs it. The flag is a promise by the caller of mark_one_thread, since
 * nothing here counts threads: a marked context run by two threads would let handlers overlap.
 */
#include "base/async/strand_of.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>

namespace qv::async {
namespace {

// Per execution context, as the task set is.
class OneThreadService final : public boost::asio::execution_context::service {
 public:
  using key_type = OneThreadService;
  static inline boost::asio::execution_context::id id;
  explicit OneThreadService(boost::asio::execution_context& context) : service(context) {}
  void shutdown() override {}
  std::atomic<bool> one_thread{false};
};

OneThreadService& one_thread_service(const boost::asio::any_io_executor& executor) {
  auto& context = boost::asio::query(executor, boost::asio::execution::context);
  return boost::asio::use_service<OneThreadService>(context);
}

}  // namespace

void mark_one_thread(const boost::asio::any_io_executor& executor) {
  one_thread_service(executor).one_thread.store(true);
}

boost::asio::any_io_executor strand_of(const boost::asio::any_io_executor& executor) {
  // Null unless the executor holds exactly this type, so a strand passed in is wrapped again
  // below, even on a marked context.
  if (const auto* io = executor.target<boost::asio::io_context::executor_type>()) {
    if (one_thread_service(executor).one_thread.load()) return executor;
    return boost::asio::make_strand(*io);
  }
  return boost::asio::make_strand(executor);
}

}  // namespace qv::async
