// When a cycle saves its baseline: the entries it writes over a cycle grow with its changes, and
// a cycle that changes little still saves within a bounded while.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "core/sync/cycle/checkpoint_rule.h"

namespace qv::sync {
namespace {

using namespace std::chrono_literals;

struct CheckpointRun {
  std::uint64_t saves = 0;
  std::uint64_t entries_written = 0;  // every save rewrites the whole baseline
  std::chrono::nanoseconds longest_unsaved{0};
};

// A cycle that starts from `entries` and makes `changes` changes, one every `every`, each adding
// an entry when `adds`; the cycle's final save included.
CheckpointRun run_checkpoints(std::size_t entries, std::uint64_t changes, std::chrono::nanoseconds every, bool adds) {
  CheckpointRun run;
  std::uint64_t unsaved = 0;
  std::chrono::nanoseconds now{0}, saved_at{0};
  auto save = [&] {
    ++run.saves;
    run.entries_written += entries;
    unsaved = 0;
    saved_at = now;
  };
  for (std::uint64_t i = 0; i < changes; ++i) {
    now += every;
    if (adds) ++entries;
    ++unsaved;
    run.longest_unsaved = std::max(run.longest_unsaved, now - saved_at);
    if (checkpoint_due(unsaved, entries, now - saved_at)) save();
  }
  if (unsaved > 0) save();
  return run;
}

TEST(CheckpointRule, AFirstCycleWritesEntriesInProportionToItsChanges) {
  // Adoption of equal trees: every path is a new entry and no time passes between them.
  for (std::uint64_t files : {1000u, 10000u, 100000u, 200000u}) {
    const CheckpointRun run = run_checkpoints(0, files, 0ns, true);
    EXPECT_LE(run.entries_written, 6 * files) << files << " files, " << run.saves << " saves";
    EXPECT_GE(run.saves, 2u) << files << " files: a crash midway keeps some of the work";
  }
}

TEST(CheckpointRule, ASlowCycleOverALargeBaselineSavesNeitherOftenNorRarely) {
  struct Case {
    std::size_t entries;
    std::chrono::nanoseconds every;
    std::chrono::nanoseconds most_unsaved;  // what a crash can lose, in time
    std::uint64_t most_saves;
  };
  // One change every two seconds for an hour.
  for (const Case& c : {Case{100, 2s, 6s, 721}, Case{100000, 2s, 52s, 73}, Case{200000, 2s, 102s, 37}}) {
    const CheckpointRun run = run_checkpoints(c.entries, 1800, c.every, false);
    EXPECT_LE(run.longest_unsaved, c.most_unsaved) << c.entries << " entries";
    EXPECT_LE(run.saves, c.most_saves) << c.entries << " entries";
    EXPECT_LE(run.entries_written, c.most_saves * c.entries) << c.entries << " entries";
  }
}

TEST(CheckpointRule, ChangesAreDueAtAShareOfTheBaselineOrAfterAWhile) {
  struct Case {
    std::uint64_t changes;
    std::size_t entries;
    std::chrono::nanoseconds since_saved;
    bool due;
  };
  for (const Case& c : {
           Case{0, 0, 1h, false},            // nothing to save
           Case{49, 0, 0s, false},           // below the floor
           Case{50, 150, 0s, true},          // the floor
           Case{99, 400, 0s, false},         // a quarter of 400 is 100
           Case{100, 400, 0s, true},
           Case{1, 1000, 4999ms, false},     // a small baseline waits five seconds
           Case{1, 1000, 5s, true},
           Case{1, 100000, 49999ms, false},  // a large one longer
           Case{1, 100000, 50s, true},
       }) {
    EXPECT_EQ(checkpoint_due(c.changes, c.entries, c.since_saved), c.due)
        << c.changes << " changes of " << c.entries << " entries, " << c.since_saved.count() << " ns after the save";
  }
}

}  // namespace
}  // namespace qv::sync
