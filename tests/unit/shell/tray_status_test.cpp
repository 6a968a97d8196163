/*
 * Checks how a list of sync jobs becomes the tray's one-line status and when that status counts as
 * changed. Jobs and states go through summarise_jobs and then tray_status_text. The second test
 * calls remember_tray_status on one tray in a fixed order, because each later result depends on
 * the text remembered before it.
 */
#include "shell/tray_status.h"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

using sync::SyncJobState;

// Errors outrank running jobs and running outranks waiting: one Scanning job with two Waiting ones
// gives "Syncing 1", with no word of the two.
TEST(TrayStatus, FirstRuleThatAppliesWins) {
  struct Case {
    std::vector<bool> enabled;
    std::vector<SyncJobState> states;
    const char* text;
  } cases[] = {
      {{true, true}, {SyncJobState::Error, SyncJobState::Scanning}, "1 need attention"},
      {{true, true, true}, {SyncJobState::Scanning, SyncJobState::Waiting, SyncJobState::Waiting}, "Syncing 1"},
      {{true, true}, {SyncJobState::Transferring, SyncJobState::Scanning}, "Syncing 2"},
      {{true, true}, {SyncJobState::Waiting, SyncJobState::Idle}, "1 waiting"},
      {{true, true}, {SyncJobState::Idle, SyncJobState::Idle}, "Idle"},
      {{false, false}, {SyncJobState::Disabled, SyncJobState::Disabled}, "No sync jobs"},
      {{}, {}, "No sync jobs"},
  };
  for (const Case& c : cases) {
    std::vector<sync::StoredJob> jobs;
    for (std::size_t i = 0; i < c.enabled.size(); ++i) {
      sync::StoredJob job;
      job.job_id = "job-" + std::to_string(i);
      job.enabled = c.enabled[i];
      jobs.push_back(std::move(job));
    }
    EXPECT_EQ(tray_status_text(summarise_jobs(jobs, c.states)), c.text);
  }
}

TEST(TrayStatus, RemembersOnlyChanges) {
  TrayShell tray;
  EXPECT_TRUE(remember_tray_status(tray, "Idle"));
  EXPECT_FALSE(remember_tray_status(tray, "Idle"));
  EXPECT_TRUE(remember_tray_status(tray, "Syncing 1"));
}

}  // namespace
}  // namespace qv::shell
