// A runtime with its blocking pool, a scratch folder and the logger, for the grant tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/async/runtime.h"
#include "core/log/log.h"
#include "core/blocking/blocking.h"
#include "core/transfer/grants/grants.h"
#include "core/transfer/grants/grants_register.h"

namespace qv::transfer::testing {

namespace fs = std::filesystem;

// How many lines of `text` hold `needle`.
inline int count_lines(const std::string& text, std::string_view needle) {
  // Counts lines, not occurrences: a line holding the needle twice adds one. Text after the last
  // newline counts as a line too, and empty text gives 0.
  int count = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(start, end - start).find(needle) != std::string_view::npos) ++count;
    // Steps over the newline. On an unterminated last line this passes the end of the text, which
    // ends the loop.
    start = end + 1;
  }
  return count;
}

// Gives each test its own folder, table and runtime. Tests create paths with `write_file` or
// `make_dir` and register them with `grant`.
class GrantsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger is installed once per process; these take effect only the first time.
    ::setenv("QV_LOG", "warn,quorvane_core=debug", 0);
    ::setenv("NO_COLOR", "1", 0);
    // Has to follow the two settings above, which it reads from the environment; their final 0
    // keeps values that are already set.
    log::init_logging();
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("qv-grants-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so an aborted run may have left a folder of this name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Needs the folder to exist, hence the order. With links in the temporary path resolved, paths
    // built from `dir_` can be compared directly with those in grants.
    dir_ = fs::canonical(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write_file(const std::string& name, const std::string& content) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the content is written before
    // the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  fs::path make_dir(const std::string& name) {
    fs::path path = dir_ / name;
    fs::create_directories(path);
    return path;
  }

  // Folds a stopped runtime into an ordinary error, so tests check one result instead of two.
  std::expected<GrantEntry, CoreError> grant(const fs::path& path, GrantAccess access) {
    auto result = runtime_.block_on(register_grants(table_, path, access));
    if (!result) return std::unexpected(CoreError::internal("the runtime stopped"));
    return std::move(*result);
  }

  fs::path dir_;
  std::shared_ptr<GrantTable> table_ = std::make_shared<GrantTable>();
  // Declared last and so destroyed first, while the table still exists.
  async::Runtime runtime_{2};
};

}  // namespace qv::transfer::testing
