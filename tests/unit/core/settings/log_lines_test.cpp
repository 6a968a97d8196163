// The log lines of settings loading and the instance claim, read from a child's standard error.
#include <gtest/gtest.h>

#include "core/instance/instance_lock.h"
#include "core/log/log.h"
#include "core/settings/settings.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Runs the named helper in a child process and returns what it wrote to standard error. The child
// learns the directory from QV_TEST_DIR. The debug level is needed because the successful claim is
// logged at DEBUG, and NO_COLOR keeps the level and target as plain adjacent text that the needles
// can match. The exit code check is not fatal, so the log is still read and can be printed by the
// caller.
std::string run_logged(const std::string& helper, const fs::path& dir) {
  const fs::path err = dir / "stderr.txt";
  EXPECT_EQ(testing::run_helper(helper, {.env = {{"QV_TEST_DIR", dir.string()},
                                                 {"QV_LOG", "quorvane_core=debug"},
                                                 {"NO_COLOR", "1"}},
                                         .stderr_path = err.string()}),
            0);
  return testing::read_file(err);
}

std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(LogLines, SettingsWarnings) {
  TempDir tmp;
  std::string large = R"({"keepRunningInTray":true})";
  // One byte above the 65536 that loading still accepts. The padding is JSON whitespace, so the
  // size alone is the reason for the refusal.
  large.resize(65537, ' ');
  testing::write_file(tmp / "large.json", large);
  testing::write_file(tmp / "array.json", "[]");
  testing::write_file(tmp / "types.json",
                      R"({"updateCheckEnabled":null,"splitView":3,"keepRunningInTray":"x"})");
  testing::write_file(tmp / "split.json", R"({"splitView":{"on":null,"ratio":"0.5"},"keepRunningInTray":null})");
  const std::string log = run_logged("LoadSettingsFiles", tmp.path());

  // The seven are one for large.json, one for array.json, three for types.json and two for
  // split.json. The null keepRunningInTray in split.json adds none, while the null
  // updateCheckEnabled in types.json does warn.
  EXPECT_EQ(count(log, " WARN quorvane_core::settings: "), 7u) << log;
  EXPECT_EQ(count(log, "settings file is implausibly large; using defaults"), 1u) << log;
  EXPECT_EQ(count(log, " len=65537"), 1u) << log;
  EXPECT_EQ(count(log, "settings file is not a JSON object; using defaults"), 1u) << log;
  EXPECT_EQ(count(log, "updateCheckEnabled is not a boolean; using the default"), 1u) << log;
  EXPECT_EQ(count(log, "splitView is not an object; using the defaults"), 1u) << log;
  EXPECT_EQ(count(log, "keepRunningInTray is not a boolean; using the default"), 1u) << log;
  EXPECT_EQ(count(log, "splitView.on is not a boolean; using the default"), 1u) << log;
  EXPECT_EQ(count(log, "splitView.ratio is not a number; using the default"), 1u) << log;
  EXPECT_NE(log.find((tmp / "types.json").string()), std::string::npos) << log;
  // The helper also loads missing.json, which is not written here: an absent file is a normal
  // first start and leaves no line.
  EXPECT_EQ(log.find("missing.json"), std::string::npos) << log;
}

TEST(LogLines, InstanceClaim) {
  TempDir tmp;
  const std::string log = run_logged("ClaimTwice", tmp.path());
  EXPECT_EQ(count(log, "DEBUG quorvane_core::instance: claimed the data directory"), 1u) << log;
  EXPECT_EQ(count(log, " INFO quorvane_core::instance: another instance already holds the data directory"), 1u)
      << log;
  EXPECT_EQ(count(log, "ERROR quorvane_core::instance: could not create the data directory"), 1u) << log;
  EXPECT_NE(log.find((tmp / "data/instance.lock").string()), std::string::npos) << log;
}

}  // namespace
}  // namespace qv

TEST(Helpers, DISABLED_LoadSettingsFiles) {
  qv::log::init_logging();
  const std::filesystem::path dir = qv::testing::env_or_die("QV_TEST_DIR");
  // The bad values fall back one by one, so even the files that are valid JSON objects end up
  // equal to the default settings.
  for (const char* name : {"missing.json", "large.json", "array.json", "types.json", "split.json"})
    EXPECT_EQ(qv::load_settings(dir / name)->snapshot(), qv::Settings{});
}

TEST(Helpers, DISABLED_ClaimTwice) {
  qv::log::init_logging();
  const std::filesystem::path dir = qv::testing::env_or_die("QV_TEST_DIR");
  // Kept in a variable so that the claim is still held when the second attempt is made on the same
  // directory.
  qv::InstanceClaim first = qv::claim_data_directory(dir / "data");
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(qv::claim_data_directory(dir / "data").has_value());
  // A regular file where the data directory should be makes the third claim fail for another
  // reason, which is logged as an error and not as a second instance.
  qv::testing::write_file(dir / "file", "x");
  EXPECT_FALSE(qv::claim_data_directory(dir / "file").has_value());
}
