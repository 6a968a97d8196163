/*
 * Maps each AsyncError to a fixed lowercase phrase; a value outside the enumerators falls through
 * the switch to "unknown".
 */
#include "base/async/async_error.h"

namespace qv::async {

std::string_view to_string(AsyncError error) {
  switch (error) {
    case AsyncError::Cancelled:
      return "cancelled";
    case AsyncError::Closed:
      return "closed";
    case AsyncError::TimedOut:
      return "timed out";
    case AsyncError::Panicked:
      return "panicked";
  }
  return "unknown";
}

}  // namespace qv::async
