/*
 * Passes each record from the caller through the filter, the formatter and the writer of one
 * shared logger. The logger is reached through an atomic pointer, so records emitted before
 * `init_logging` has stored one are dropped silently. The text built on the way still holds
 * unredacted values and is wiped here once the writer has made its redacted copy.
 */
#include "core/log/logger.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "base/secure/wipe.h"
#include "base/text/utf8.h"
#include "core/log/render.h"
#include "core/log/span_stack.h"
#include "core/log/writer.h"

namespace qv::log {
namespace {

// The process-wide logger: set once, never freed, read without a lock.
std::atomic<const Logger*> g_installed{nullptr};

// Unset gives nullopt and set but empty gives an empty view; the view points into the environment
// itself and owns nothing.
std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string_view(v);
}

}  // namespace

// Unset and "" give true; "1" gives false, and so does "0", because only the presence of a text
// counts.
bool colour_from_env_value(std::optional<std::string_view> no_color) {
  return !(no_color && !no_color->empty() && is_valid_utf8(*no_color));
}

std::optional<TimePoint> read_clock() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return std::nullopt;
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                   std::chrono::nanoseconds(ts.tv_nsec)));
}

void Logger::log(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) const {
  Record record;
  record.time = clock_();
  record.level = level;
  // A view of this thread's span stack, not a copy: it is good only while no span opens or closes.
  record.spans = current_spans();
  record.target = target;
  record.message = message;
  record.fields = fields;
  LogLine line = format_record(record);
  auto written = write_log_record(fd_, line, colour_);
  // Wiped on success and failure alike, and before the note below is built.
  secure::wipe(line.text);
  if (!written) {
    const std::string note =
        "quorvane: a log record was dropped: writing it failed: " + written.error().message() + "\n";
    (void)write_whole_locked(fd_, note);
  }
}

Logger logger_from_environment() {
  return Logger(Filter::from_env_value(env("QV_LOG")), colour_from_env_value(env("NO_COLOR")), STDERR_FILENO);
}

void init_logging() {
  auto* candidate = new Logger(logger_from_environment());
  const Logger* expected = nullptr;
  // Release order publishes the finished Logger to the acquire loads in `enabled` and `emit`.
  if (!g_installed.compare_exchange_strong(expected, candidate, std::memory_order_acq_rel))
    delete candidate;  // a logger is already installed: keep it, say nothing
}

bool enabled(Level level, std::string_view target) {
  const Logger* l = g_installed.load(std::memory_order_acquire);
  return l && l->enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, std::initializer_list<Field> fields) {
  const Logger* l = g_installed.load(std::memory_order_acquire);
  // The filter is tested again because `emit` can be called without the macros.
  if (l && l->enabled(level, target)) l->log(level, target, message, std::span(fields.begin(), fields.size()));
}

}  // namespace qv::log
