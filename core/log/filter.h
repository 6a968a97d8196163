// The level-and-target filter of the logger, parsed from directives such as
// "warn,quorvane_core=info".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log/log.h"

namespace qv::log {

inline constexpr std::string_view kDefaultDirectives = "warn,quorvane_core=info,quorvane_lib=info";

// The most verbose level a directive lets through; Off lets nothing through.
enum class LevelFilter { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// A bare level (empty target, applies to every target) or "target=level" (that target and
// every target below it in the "::" module path).
struct Directive {
  std::string target;
  LevelFilter level = LevelFilter::Off;
  friend bool operator==(const Directive&, const Directive&) = default;
};

// "off", "error", "warn", "info", "debug", "trace" in any letter case, or a digit 0 to 5.
std::optional<LevelFilter> parse_level_filter(std::string_view text);
std::optional<Directive> parse_directive(std::string_view text);

class Filter {
 public:
  explicit Filter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

  static Filter defaults();
  // The filter for the value of QV_LOG (nullopt when unset): the defaults when unset, not
  // UTF-8 or when any directive fails to parse; no directive at all when the value is empty.
  static Filter from_env_value(std::optional<std::string_view> value);

  // The directive with the most specific matching target decides; none matching drops.
  bool enabled(Level level, std::string_view target) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

}  // namespace qv::log
