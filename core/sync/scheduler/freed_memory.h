// What a job's run freed goes back to the system: over a large folder a cycle's lists fill the
// heap arenas of every thread it ran on, and glibc keeps those pages mapped once they are free.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace qv::sync {

// Trims every arena, on the blocking pool: over a large heap that takes a while.
boost::asio::awaitable<void> give_back_freed_memory();

}  // namespace qv::sync
