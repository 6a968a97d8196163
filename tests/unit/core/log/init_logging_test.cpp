#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "child_process.h"
#include "core/log/log.h"
#include "core/log/logger.h"

namespace qv::log {
namespace {

// Runs init_logging in a fresh child with the given environment, then logs four records.
testing::ChildResult log_with_env(const char* qv_log, const char* no_color) {
  return testing::run_in_child([=] {
    testing::set_env("QV_LOG", qv_log);
    testing::set_env("NO_COLOR", no_color);
    init_logging();
    QV_INFO("quorvane_core::service", "own info");
    QV_DEBUG("quorvane_core::service", "own debug");
    QV_INFO("rustls::client", "library info");
    QV_WARN("rustls::client", "library warn", field("key", "AKIAIOSFODNN7EXAMPLE"));
  });
}

bool has(const std::string& out, const char* text) { return out.find(text) != std::string::npos; }

TEST(InitLogging, DefaultFilter) {
  const auto r = log_with_env(nullptr, "1");
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.err, "  INFO quorvane_core::service: own info\n")) << r.err;
  EXPECT_FALSE(has(r.err, "own debug"));
  EXPECT_FALSE(has(r.err, "library info"));
  EXPECT_TRUE(has(r.err, "  WARN rustls::client: library warn key=\"<redacted>\"\n")) << r.err;
  EXPECT_FALSE(has(r.err, "AKIA"));
}

TEST(InitLogging, QvLogValues) {
  struct Case {
    const char* qv_log;
    bool own_info, own_debug, lib_info, lib_warn;
  };
  for (const Case& c : {Case{"debug", true, true, true, true},
                        Case{"debug,nonsense==", true, false, false, true},
                        Case{"", false, false, false, false},
                        Case{",", false, false, false, false},
                        Case{"ERROR,quorvane_core=4", true, true, false, false}}) {
    const auto r = log_with_env(c.qv_log, "1");
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(has(r.err, "own info"), c.own_info) << c.qv_log;
    EXPECT_EQ(has(r.err, "own debug"), c.own_debug) << c.qv_log;
    EXPECT_EQ(has(r.err, "library info"), c.lib_info) << c.qv_log;
    EXPECT_EQ(has(r.err, "library warn"), c.lib_warn) << c.qv_log;
  }
}

TEST(InitLogging, NoColor) {
  struct Case {
    const char* no_color;
    bool escapes;
  };
  for (const Case& c : {Case{"1", false}, Case{"", true}, Case{nullptr, true}, Case{"\xff", true}}) {
    const auto r = log_with_env(nullptr, c.no_color);
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_TRUE(has(r.err, "own info"));
    EXPECT_EQ(has(r.err, "\x1b["), c.escapes) << (c.no_color ? c.no_color : "unset");
  }
}

TEST(InitLogging, ColourModeStillRedactsLabelledFields) {
  const auto r = testing::run_in_child([] {
    testing::set_env("QV_LOG", nullptr);
    testing::set_env("NO_COLOR", nullptr);
    init_logging();
    QV_INFO("quorvane_core::accounts::manager", "connected", field("password", "s3cr3t-Value"),
            display("secret_access_key", "wJalrXUtnFEMI/K7MDENG"));
  });
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.err, "\x1b[3mpassword\x1b[0m=\"<redacted>\"")) << r.err;
  EXPECT_TRUE(has(r.err, "\x1b[3msecret_access_key\x1b[0m=<redacted>")) << r.err;
  EXPECT_FALSE(has(r.err, "s3cr3t"));
  EXPECT_FALSE(has(r.err, "wJalr"));
}

TEST(InitLogging, SecondInstallationIsIgnored) {
  const auto r = testing::run_in_child([] {
    testing::set_env("QV_LOG", "");
    testing::set_env("NO_COLOR", "1");
    if (enabled(Level::Error, "quorvane_core")) std::fputs("enabled before installation", stderr);
    init_logging();
    testing::set_env("QV_LOG", "trace");
    init_logging();
    QV_ERROR("quorvane_core::service", "must not appear");
    if (enabled(Level::Error, "quorvane_core")) std::fputs("second logger won", stderr);
  });
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

TEST(InitLogging, SpansPrefixTheirRecords) {
  const auto r = testing::run_in_child([] {
    testing::set_env("QV_LOG", nullptr);
    testing::set_env("NO_COLOR", "1");
    init_logging();
    {
      Span job("sync_job", {field("job", "j-1")});
      Span cycle("cycle");
      QV_INFO("quorvane_core::sync::engine", "inside");
    }
    QV_INFO("quorvane_core::sync::engine", "outside");
  });
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_TRUE(has(r.err, " INFO sync_job{job=\"j-1\"}:cycle: quorvane_core::sync::engine: inside\n"))
      << r.err;
  EXPECT_TRUE(has(r.err, " INFO quorvane_core::sync::engine: outside\n")) << r.err;
}

}  // namespace
}  // namespace qv::log
