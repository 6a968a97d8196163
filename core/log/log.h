// The program's one logger: structured records filtered by level and target, formatted as one
// line each, redacted and written whole to standard error.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qv::log {

enum class Level { Trace = 5, Debug = 4, Info = 3, Warn = 2, Error = 1 };

// One named field of a record. `display` values are written unchanged; the others in their
// debug form (texts quoted with escapes).
struct Field {
  std::string_view name;
  std::string value;
  bool display = false;
};

Field field(std::string_view name, std::string_view text);
inline Field field(std::string_view name, const std::string& text) { return field(name, std::string_view(text)); }
inline Field field(std::string_view name, const char* text) { return field(name, std::string_view(text)); }
Field field(std::string_view name, bool value);
template <std::integral T>
requires(!std::same_as<T, bool>) Field field(std::string_view name, T value) {
  return Field{name, std::to_string(value), true};
}
// A value written as display text, unquoted (an error's display form, a path shown as text).
Field display(std::string_view name, std::string text);

// Whether a record of this level and target passes the installed filter. Before any logger is
// installed nothing passes.
bool enabled(Level level, std::string_view target);

// Formats, redacts and writes one record; callers normally go through the macros below, which
// test `enabled` first so a filtered record costs only that check.
void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields = {});

// Installs the process-wide logger: the filter from QV_LOG (default
// "warn,quorvane_core=info,quorvane_lib=info"), colour unless NO_COLOR is set and not empty,
// output to standard error. Both variables are read once; a second call changes nothing.
void init_logging();

// A span of the calling thread: records emitted on this thread while it lives carry
// "name{fields}:" before their target. Spans nest; close them in reverse order on the thread
// that opened them (not across a coroutine suspension that may resume elsewhere).
class Span {
 public:
  explicit Span(std::string_view name, std::initializer_list<Field> fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;
};

}  // namespace qv::log

#define QV_LOG_AT(level, target, message, ...)                                                     \
  do {                                                                                             \
    if (::qv::log::enabled(level, target)) ::qv::log::emit(level, target, message, {__VA_ARGS__}); \
  } while (0)

#define QV_TRACE(target, message, ...) QV_LOG_AT(::qv::log::Level::Trace, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QV_DEBUG(target, message, ...) QV_LOG_AT(::qv::log::Level::Debug, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QV_INFO(target, message, ...) QV_LOG_AT(::qv::log::Level::Info, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QV_WARN(target, message, ...) QV_LOG_AT(::qv::log::Level::Warn, target, message __VA_OPT__(, ) __VA_ARGS__)
#define QV_ERROR(target, message, ...) QV_LOG_AT(::qv::log::Level::Error, target, message __VA_OPT__(, ) __VA_ARGS__)
