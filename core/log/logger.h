// The logger object: a filter, a colour switch and an output descriptor. `init_logging`
// installs one for the process, writing to standard error.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/log/filter.h"
#include "core/log/format.h"

namespace qv::log {

// Colour is on unless NO_COLOR (nullopt when unset) is a non-empty valid UTF-8 text.
bool colour_from_env_value(std::optional<std::string_view> no_color);

// The wall clock, or nullopt when it cannot be read.
std::optional<TimePoint> read_clock();

class Logger {
 public:
  using Clock = std::optional<TimePoint> (*)();

  Logger(Filter filter, bool colour, int fd, Clock clock = &read_clock)
      : filter_(std::move(filter)), colour_(colour), fd_(fd), clock_(clock) {}

  bool enabled(Level level, std::string_view target) const { return filter_.enabled(level, target); }
  bool colour() const { return colour_; }

  // Formats the record with the calling thread's spans and writes it. A failed write drops the
  // record and leaves a note on the same descriptor; nothing is reported to the caller.
  void log(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) const;

 private:
  Filter filter_;
  bool colour_;
  int fd_;
  Clock clock_;
};

// The logger `init_logging` would install: QV_LOG and NO_COLOR read now, standard error.
Logger logger_from_environment();

}  // namespace qv::log
