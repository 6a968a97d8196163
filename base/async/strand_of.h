// A strand over an executor, typed on the io_context's own executor where it is one.
#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace qv::async {

// A strand over the polymorphic executor asks it a property, and allocates, at every step;
// one over the io_context's own executor type does neither.
boost::asio::any_io_executor strand_of(const boost::asio::any_io_executor& executor);

}  // namespace qv::async
