/*
 * Builds the fields of a record: plain texts are left for the formatter to quote, while booleans
 * and display texts are marked to be written unchanged.
 */
#include "core/log/log.h"

namespace qv::log {

Field field(std::string_view name, std::string_view text) { return Field{name, std::string(text), false}; }
Field field(std::string_view name, bool value) { return Field{name, value ? "true" : "false", true}; }
Field display(std::string_view name, std::string text) { return Field{name, std::move(text), true}; }

}  // namespace qv::log
