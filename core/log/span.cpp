#include <string>
#include <vector>

#include "core/log/format.h"
#include "core/log/log.h"
#include "core/log/span_stack.h"

namespace qv::log {
namespace {

// Formatted once when the span opens; each thread has its own stack.
thread_local std::vector<std::string> t_spans;

}  // namespace

std::span<const std::string> current_spans() { return t_spans; }

Span::Span(std::string_view name, std::initializer_list<Field> fields) {
  t_spans.push_back(format_span(name, std::span(fields.begin(), fields.size())));
}

Span::~Span() { t_spans.pop_back(); }

}  // namespace qv::log
