#pragma once

#include <string_view>

namespace qv::async {

// Why a wait ended without what it waited for.
enum class AsyncError {
  Cancelled,  // the waiting operation was cancelled
  Closed,     // the primitive, channel or runtime went away or was closed
  TimedOut,   // a deadline passed first
  Panicked,   // the awaited task threw
};

std::string_view to_string(AsyncError error);

}  // namespace qv::async
