/*
 * Supplies the error code for a blocking task that could not deliver its result.
 */
#include "core/blocking/blocking.h"

#include <string>

namespace qv {
namespace {

class BlockingErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "blocking"; }
  std::string message(int) const override { return "background task failed"; }
};

}  // namespace

std::error_code background_task_failed() {
  // Static, because error codes refer to their category by address and may outlive this call.
  static const BlockingErrorCategory category;
  return std::error_code(1, category);
}

}  // namespace qv
