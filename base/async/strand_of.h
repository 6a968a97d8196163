// An executor whose handlers never run at the same time as each other.
#pragma once

#include <boost/asio/any_io_executor.hpp>

namespace qv::async {

// Marks the context of `executor` as run by one thread only (a runtime's lane).
void mark_one_thread(const boost::asio::any_io_executor& executor);

// The executor itself on a context run by one thread, which already runs one handler at a
// time; elsewhere a strand over it, typed on the io_context's own executor where it is one (a
// strand over the polymorphic executor asks it a property, and allocates, at every step).
boost::asio::any_io_executor strand_of(const boost::asio::any_io_executor& executor);

}  // namespace qv::async
