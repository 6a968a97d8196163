/*
 * Pairs an errno value's generic-category code with the system's text for it.
 */
#include "core/store/io_error.h"

#include <cstring>

namespace qv {

IoError IoError::from_errno(int err) {
  return IoError{std::error_code(err, std::generic_category()), std::strerror(err)};
}

}  // namespace qv
