// Which threads are a runtime's own, kept apart from runtime.h so code that only asserts the
// rule does not pull in Asio.
#pragma once

namespace qv::async {

// Whether the calling thread is a worker or a lane of a Runtime: code that blocks on the disk
// asserts that it is not.
bool on_runtime_thread();

}  // namespace qv::async
