#include "core/log/log.h"

#include <cstdio>

namespace qv::log {

Field field(std::string_view name, std::string_view text) { return Field{name, std::string(text), false}; }
Field field(std::string_view name, bool value) { return Field{name, value ? "true" : "false", true}; }
Field display(std::string_view name, std::string text) { return Field{name, std::move(text), true}; }

bool enabled(Level, std::string_view) { return false; }

void emit(Level, std::string_view, std::string_view, std::initializer_list<Field>) {}

}  // namespace qv::log
