#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/log/filter.h"

namespace qv::log {
namespace {

struct FilterCase {
  const char* name;
  std::optional<std::string> qv_log;  // nullopt: unset
  Level level;
  std::string target;
  bool passes;
};

void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterTable : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTable, Decides) {
  const auto& c = GetParam();
  const Filter f = Filter::from_env_value(c.qv_log ? std::optional<std::string_view>(*c.qv_log)
                                                   : std::nullopt);
  EXPECT_EQ(f.enabled(c.level, c.target), c.passes);
}

using L = Level;
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterTable,
    ::testing::Values(
        // Defaults.
        FilterCase{"default_own_info", std::nullopt, L::Info, "quorvane_core::service", true},
        FilterCase{"default_own_debug", std::nullopt, L::Debug, "quorvane_core::service", false},
        FilterCase{"default_lib_target_info", std::nullopt, L::Info, "hyper::client", false},
        FilterCase{"default_lib_target_warn", std::nullopt, L::Warn, "hyper::client", true},
        FilterCase{"default_shell_info", std::nullopt, L::Info, "quorvane_lib::tray", true},
        FilterCase{"default_name_prefix_is_not_a_parent", std::nullopt, L::Info,
                   "quorvane_core_extra", false},
        FilterCase{"default_root_target", std::nullopt, L::Info, "quorvane_core", true},
        // A valid list replaces the defaults entirely.
        FilterCase{"bare_debug_lib", "debug", L::Debug, "hyper::client", true},
        FilterCase{"bare_debug_own_trace", "debug", L::Trace, "quorvane_core::service", false},
        FilterCase{"only_target_others_dropped", "quorvane_core=trace", L::Error, "hyper", false},
        FilterCase{"only_target_own", "quorvane_core=trace", L::Trace, "quorvane_core::a::b", true},
        // Most specific target decides, whatever the order.
        FilterCase{"specific_off", "quorvane_core::sync=off,quorvane_core=trace", L::Error,
                   "quorvane_core::sync::engine", false},
        FilterCase{"specific_sibling", "quorvane_core::sync=off,quorvane_core=trace", L::Trace,
                   "quorvane_core::syncx", true},
        FilterCase{"bare_after_target", "quorvane_core=error,trace", L::Warn, "quorvane_core", false},
        // One invalid directive discards the whole value.
        FilterCase{"one_invalid_info_own", "debug,quorvane_core=loud", L::Info,
                   "quorvane_core::service", true},
        FilterCase{"one_invalid_debug_lib", "debug,quorvane_core=loud", L::Debug, "hyper", false},
        FilterCase{"bare_target_is_invalid", "quorvane_core", L::Debug, "quorvane_core", false},
        FilterCase{"bad_target_is_invalid", "quor vane=trace", L::Debug, "quorvane_core", false},
        FilterCase{"empty_level_is_invalid", "quorvane_core=", L::Debug, "quorvane_core", false},
        FilterCase{"not_utf8", "\xff", L::Info, "quorvane_core", true},
        // Empty or only commas: nothing passes.
        FilterCase{"empty", "", L::Error, "quorvane_core::service", false},
        FilterCase{"only_commas", ",,", L::Error, "anything", false},
        FilterCase{"empty_pieces_dropped", ",trace,", L::Trace, "anything", true},
        // Numbers and letter case.
        FilterCase{"number_5", "5", L::Trace, "x", true},
        FilterCase{"number_1_error", "1", L::Error, "x", true},
        FilterCase{"number_1_warn", "1", L::Warn, "x", false},
        FilterCase{"number_0", "0", L::Error, "x", false},
        FilterCase{"number_6_invalid", "6", L::Debug, "x", false},
        FilterCase{"number_target", "quorvane_core=4", L::Debug, "quorvane_core::x", true},
        FilterCase{"upper_case", "WARN,quorvane_core=DeBuG", L::Debug, "quorvane_core::x", true},
        FilterCase{"off_upper", "OFF", L::Error, "x", false}),
    [](const ::testing::TestParamInfo<FilterCase>& i) { return std::string(i.param.name); });

TEST(FilterParse, DirectivesAndLevels) {
  EXPECT_EQ(parse_directive("warn"), (Directive{"", LevelFilter::Warn}));
  EXPECT_EQ(parse_directive("quorvane_core::transfer::queue=Trace"),
            (Directive{"quorvane_core::transfer::queue", LevelFilter::Trace}));
  for (const char* bad : {"", "=", "warning", "a=b=c", "::x=info", "x::=info", "x:y=info", " info",
                          "x[span]=info", "-1", "10"})
    EXPECT_EQ(parse_directive(bad), std::nullopt) << bad;
  EXPECT_EQ(Filter::defaults().directives().size(), 3u);
}

}  // namespace
}  // namespace qv::log
