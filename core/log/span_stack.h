// The calling thread's open spans, outermost first.
#pragma once

#include <span>
#include <string>

namespace qv::log {

std::span<const std::string> current_spans();

}  // namespace qv::log
