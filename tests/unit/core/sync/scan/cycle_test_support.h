// What the sync cycle tests share: the logger on at debug for the sync targets, a scratch
// folder, a manual clock and counting log lines.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/async/manual_clock.h"
#include "core/s3/s3_clients.h"
#include "core/log/log.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_engines.h"
#include "tests/support/test_support.h"

namespace qv::sync::testing {

namespace fs = std::filesystem;

using qv::testing::count_lines;

class CycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The logger is installed once per process; these take effect only the first time.
    ::setenv("QV_LOG", "warn,quorvane_core=debug", 0);
    ::setenv("NO_COLOR", "1", 0);
    log::init_logging();
  }

  fs::path write(const fs::path& relative, std::string_view content) {
    const fs::path path = dir_.path() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string read(const fs::path& relative) const { return qv::testing::read_file(dir_.path() / relative); }

  qv::testing::TempDir dir_;
  async::ManualClock clock_;
};

// The real transfer engines over a journal directory, as the program builds them; their retry
// waits run on the system clock.
inline void use_real_transfer_engines(transfer::TransferContext& transfers, std::shared_ptr<s3::S3Clients> clients,
                                      const fs::path& journal_dir) {
  transfers.clients = std::move(clients);
  transfers.grants = std::make_shared<transfer::GrantTable>();
  transfers.journals = std::make_shared<transfer::JournalStore>(journal_dir);
  transfers.limit = std::make_shared<transfer::TransferLimit>(8);
  transfers.queue = std::make_shared<transfer::TransferQueue>();
  transfers.clock = std::make_shared<async::SystemClock>();
  transfers.engines = transfer::make_transfer_engines(transfers.clock);
}

// Runs `body` with standard error captured; answers what was written.
template <class F>
std::string captured_stderr(F&& body) {
  ::testing::internal::CaptureStderr();
  body();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace qv::sync::testing
