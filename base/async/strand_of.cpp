#include "base/async/strand_of.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

namespace qv::async {

boost::asio::any_io_executor strand_of(const boost::asio::any_io_executor& executor) {
  if (const auto* io = executor.target<boost::asio::io_context::executor_type>()) return boost::asio::make_strand(*io);
  return boost::asio::make_strand(executor);
}

}  // namespace qv::async
