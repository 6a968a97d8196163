// The decision table as real cases: every state of the file, the object and the baseline entry
// in all three directions, on a real folder against the S3 fake, through whole cycles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "platform/aws/s3/s3_object.h"
#include "tests/unit/core/sync/cycle/cycle_run_support.h"

namespace qv::sync::testing {
namespace {

// Effect is what one cycle should do with one path. Uploaded, Downloaded and Conflict move bytes.
// Recorded and Forgotten change just the baseline entry and log nothing. Diverged and
// DeletedLocally log an entry but leave both sides and the baseline as they were. Conflict and
// Diverged are the two that make the cycle's outcome not clean.
enum class Effect { Nothing, Uploaded, Downloaded, Recorded, Conflict, Forgotten, Diverged, DeletedLocally };
// Unchanged means the side holds the agreed bytes. In a row without a baseline entry it therefore
// says that file and object are equal, not that either was seen before.
enum class Side { Absent, Unchanged, Changed };

struct DecisionCase {
  std::string path;
  bool baseline;
  Side local;
  Side remote;
  Effect upload, download, two_way;
};

// The path is the key that ties a row to its file, object, baseline entry and log entry, so it
// must be unique. Reading one row: b-gone-new.txt is agreed and recorded, then its file is removed
// and its object replaced; an upload job reports that as diverged, while the other two directions
// fetch the new object.
const std::vector<DecisionCase> kDecisionCases = {
    // No baseline entry: a file or object present is new (Changed).
    {"n-object-only.txt", false, Side::Absent, Side::Changed, Effect::Nothing, Effect::Downloaded, Effect::Downloaded},
    {"n-file-only.txt", false, Side::Changed, Side::Absent, Effect::Uploaded, Effect::Nothing, Effect::Uploaded},
    {"n-both-same.txt", false, Side::Unchanged, Side::Unchanged, Effect::Recorded, Effect::Recorded, Effect::Recorded},
    {"n-both-differ.txt", false, Side::Changed, Side::Changed, Effect::Conflict, Effect::Conflict, Effect::Conflict},
    // With a baseline entry.
    {"b-gone-gone.txt", true, Side::Absent, Side::Absent, Effect::Forgotten, Effect::Forgotten, Effect::Forgotten},
    {"b-gone-same.txt", true, Side::Absent, Side::Unchanged, Effect::DeletedLocally, Effect::Nothing,
     Effect::DeletedLocally},
    {"b-gone-new.txt", true, Side::Absent, Side::Changed, Effect::Diverged, Effect::Downloaded, Effect::Downloaded},
    {"b-same-gone.txt", true, Side::Unchanged, Side::Absent, Effect::Nothing, Effect::DeletedLocally,
     Effect::DeletedLocally},
    {"b-same-same.txt", true, Side::Unchanged, Side::Unchanged, Effect::Nothing, Effect::Nothing, Effect::Nothing},
    {"b-same-new.txt", true, Side::Unchanged, Side::Changed, Effect::Diverged, Effect::Downloaded, Effect::Downloaded},
    {"b-new-gone.txt", true, Side::Changed, Side::Absent, Effect::Uploaded, Effect::Diverged, Effect::Uploaded},
    {"b-new-same.txt", true, Side::Changed, Side::Unchanged, Effect::Uploaded, Effect::Diverged, Effect::Uploaded},
    {"b-new-new.txt", true, Side::Changed, Side::Changed, Effect::Conflict, Effect::Conflict, Effect::Conflict},
};

Effect effect_in(const DecisionCase& c, SyncDirection direction) {
  switch (direction) {
    case SyncDirection::Upload: return c.upload;
    case SyncDirection::Download: return c.download;
    case SyncDirection::TwoWay: break;
  }
  return c.two_way;
}

class CycleDecisionTest : public SyncCycleTest, public ::testing::WithParamInterface<SyncDirection> {
 protected:
  // A failed request and an absent object both come back as nullopt, while an object with no body
  // comes back as an empty string. Each call sends a GetObject to the fake, which adds to the
  // requests the fake has seen.
  std::optional<std::string> object_bytes(const std::string& key) {
    auto client = h_.clients->s3_client_for_bucket("acct-1", "sync", s3::ClientKind::Transfer);
    aws::s3::GetObjectRequest get;
    get.bucket = "sync";
    get.key = key;
    auto answer = h_.runtime.block_on(aws::s3::get_object(*client->client, std::move(get)));
    if (!answer || !*answer) return std::nullopt;
    return (*answer)->body.value_or("");
  }
  // An absent file is nullopt rather than empty text, so comparing two results also proves that a
  // missing file stayed missing.
  std::optional<std::string> file_bytes(const std::string& path) {
    if (!fs::exists(folder() / path)) return std::nullopt;
    return read("folder/" + path);
  }
  std::optional<std::string> newest_etag(const std::string& key) {
    // The copy is const, and indexing const JSON with a missing key is undefined, so the key is
    // looked for first.
    const auto all = objects();
    if (!all.contains(key)) return std::nullopt;
    return all[key][0]["etag"].get<std::string>();
  }

  // Lays every case out: the agreed version first, recorded in the baseline, then each side's change.
  void lay_out() {
    BaselineEntries entries;
    for (const DecisionCase& c : kDecisionCases) {
      const std::string agreed = "agreed " + c.path;
      const std::string key = "p/" + c.path;
      if (c.baseline) {
        file(c.path, agreed);
        // An object gone since is one the bucket no longer holds: its ETag names nothing listed.
        const std::string etag = c.remote == Side::Absent ? "\"0123456789abcdef0123456789abcdef\"" : put_object(key, agreed);
        // The entry is made while the agreed file is still in place; the removals and edits come
        // after it, so that they count as changes since the baseline.
        entries.emplace(c.path, agreed_entry(c.path, etag));
        if (c.local == Side::Absent) fs::remove(folder() / c.path);
        // The edited text differs in length as well as content: for b-new-same.txt the agreed
        // version has 21 bytes and this one 26, so the change does not hang on the file's
        // timestamp alone.
        if (c.local == Side::Changed) file(c.path, "edited here " + c.path);
        if (c.remote == Side::Changed) put_object(key, "replaced there, longer " + c.path);
        continue;
      }
      // Equal bytes on both sides with no entry are what the Recorded row needs; otherwise the two
      // texts differ, 23 bytes against 32 for n-both-differ.txt.
      if (c.local != Side::Absent) file(c.path, c.local == Side::Unchanged ? agreed : "local " + c.path);
      if (c.remote != Side::Absent) put_object(key, c.remote == Side::Unchanged ? agreed : "remote, longer " + c.path);
    }
    write_baseline(entries);
  }
};

TEST_P(CycleDecisionTest, EveryStateIsSettledAsItsDirectionSaysAndLaterCyclesSettleThenMoveNothing) {
  job_.direction = GetParam();
  lay_out();
  const BaselineEntries before = baseline_entries();
  std::map<std::string, std::optional<std::string>> local_before, remote_before;
  for (const DecisionCase& c : kDecisionCases) {
    local_before[c.path] = file_bytes(c.path);
    remote_before[c.path] = object_bytes("p/" + c.path);
  }
  fake_->reset();

  auto outcome = run_cycle();
  ASSERT_TRUE(outcome) << core_error_diagnostic(outcome.error());
  const std::vector<SyncLogEntry> entries = logged();
  const BaselineEntries after = baseline_entries();
  // The expected totals are built up from the table row by row and compared as a whole after the
  // loop. A two-way job comes to three uploads, three downloads and two conflicts.
  SyncCycleCounts expected_counts;
  bool expect_clean = true;

  for (const DecisionCase& c : kDecisionCases) {
    SCOPED_TRACE(c.path);
    const Effect effect = effect_in(c, job_.direction);
    std::vector<SyncLogEntry> mine;
    for (const SyncLogEntry& e : entries) {
      // Entries about the cycle itself carry no path, and an empty optional never equals a string,
      // so they drop out here.
      if (e.path == c.path) mine.push_back(e);
    }
    const auto local_now = file_bytes(c.path);
    const auto remote_now = object_bytes("p/" + c.path);
    const auto recorded = after.find(c.path);
    switch (effect) {
      case Effect::Uploaded:
      case Effect::Downloaded: {
        const bool up = effect == Effect::Uploaded;
        // An ASSERT leaves the whole test, not just this row; it guards the mine[0] reads below.
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_EQ(mine[0].kind, up ? SyncLogKind::Uploaded : SyncLogKind::Downloaded);
        ASSERT_TRUE(local_now && remote_now);
        // The side that sent the bytes sets the expected content, and the next check then requires
        // both sides to be equal.
        EXPECT_EQ(*local_now, up ? *local_before[c.path] : *remote_before[c.path]);
        EXPECT_EQ(*remote_now, *local_now);
        EXPECT_EQ(mine[0].bytes, local_now->size());
        ++(up ? expected_counts.uploaded : expected_counts.downloaded);
        expected_counts.bytes += local_now->size();
        ASSERT_NE(recorded, after.end());
        // The entry must describe both sides as they stand after the transfer, including the
        // modification time on disk; a stale value would make the path look changed to the next
        // cycle.
        EXPECT_EQ(recorded->second.local_size, local_now->size());
        EXPECT_EQ(recorded->second.local_mtime_nanos, mtime_nanos_of(folder() / c.path));
        EXPECT_EQ(recorded->second.remote_etag, newest_etag("p/" + c.path));
        EXPECT_EQ(recorded->second.remote_size, remote_now->size());
        break;
      }
      case Effect::Recorded:
        EXPECT_TRUE(mine.empty());
        EXPECT_EQ(local_now, local_before[c.path]);
        EXPECT_EQ(remote_now, remote_before[c.path]);
        ASSERT_NE(recorded, after.end());
        EXPECT_EQ(recorded->second.local_mtime_nanos, mtime_nanos_of(folder() / c.path));
        EXPECT_EQ(recorded->second.remote_etag, newest_etag("p/" + c.path));
        break;
      case Effect::Conflict: {
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_EQ(mine[0].kind, SyncLogKind::Conflict);
        ASSERT_TRUE(mine[0].conflict_path);
        const std::string copy = *mine[0].conflict_path;
        EXPECT_THAT(copy, ::testing::HasSubstr("(conflict "));
        // Nothing at the job's path is overwritten; the copy holds the version the job's
        // receiving side would have lost.
        EXPECT_EQ(local_now, local_before[c.path]);
        EXPECT_EQ(remote_now, remote_before[c.path]);
        if (job_.direction == SyncDirection::Upload) {
          EXPECT_EQ(object_bytes("p/" + copy), local_before[c.path]);
        } else {
          EXPECT_EQ(file_bytes(copy), remote_before[c.path]);
        }
        if (job_.direction == SyncDirection::TwoWay) {
          // A two-way job leaves the copy on both sides, each holding the version the bucket had.
          EXPECT_EQ(object_bytes("p/" + copy), remote_before[c.path]);
        }
        ++expected_counts.conflicts;
        // The size comes from the log entry itself, so this checks that the cycle's total agrees
        // with its log.
        expected_counts.bytes += mine[0].bytes.value_or(0);
        expect_clean = false;
        // An entry is required even for n-both-differ.txt, which had none before the cycle.
        EXPECT_NE(recorded, after.end());
        break;
      }
      case Effect::Forgotten:
        EXPECT_TRUE(mine.empty());
        EXPECT_EQ(recorded, after.end());
        break;
      case Effect::Nothing:
      case Effect::Diverged:
      case Effect::DeletedLocally: {
        if (effect == Effect::Nothing) {
          EXPECT_TRUE(mine.empty());
        } else {
          ASSERT_EQ(mine.size(), 1u);
          EXPECT_EQ(mine[0].kind, effect == Effect::Diverged ? SyncLogKind::Diverged : SyncLogKind::DeletedLocally);
        }
        if (effect == Effect::Diverged) expect_clean = false;
        EXPECT_EQ(local_now, local_before[c.path]);
        EXPECT_EQ(remote_now, remote_before[c.path]);
        const auto was = before.find(c.path);
        // Each iterator is compared with the end of its own map. A path with no entry must not
        // gain one: n-file-only.txt in a download job stays unrecorded.
        EXPECT_EQ(recorded == after.end(), was == before.end());
        // EXPECT does not stop the test, so both iterators are checked again before they are
        // dereferenced.
        if (was != before.end() && recorded != after.end()) {
          EXPECT_EQ(recorded->second, was->second);
        }
        break;
      }
    }
  }
  EXPECT_EQ(outcome->counts, expected_counts);
  // Both conflict rows are conflicts in every direction, so a clean outcome is never expected
  // here.
  EXPECT_EQ(outcome->clean, expect_clean);
  EXPECT_EQ(logged(SyncLogKind::CycleFinished).back().counts, expected_counts);

  // A kept conflict records the side that changed as still changed, so the next cycle settles
  // it (a two-way job sends the local version up, a one-way job reports it diverged); after that
  // a cycle sends and fetches nothing and records no transfer.
  ASSERT_TRUE(run_cycle());
  // Drops the requests of the first two cycles and of object_bytes, so that the checks below see
  // the third cycle alone.
  fake_->reset();
  // The log keeps growing across cycles; this index marks where the third one begins.
  const std::size_t logged_before = logged().size();
  auto again = run_cycle();
  ASSERT_TRUE(again) << core_error_diagnostic(again.error());
  EXPECT_EQ(again->counts.uploaded + again->counts.downloaded + again->counts.conflicts + again->counts.failed, 0u);
  for (const char* op : {"PutObject", "GetObject", "CopyObject", "CreateMultipartUpload"})
    EXPECT_TRUE(fake_->requests(op).empty()) << op;
  const auto later = logged();
  for (std::size_t i = logged_before; i < later.size(); ++i) {
    // DeletedLocally may appear again because its baseline entry was kept while the file or object
    // is still gone.
    EXPECT_THAT(kind_name(later[i].kind), ::testing::AnyOf("CycleStarted", "CycleFinished", "DeletedLocally"))
        << later[i].path.value_or("");
  }
}

// Each direction becomes a test of its own with the full table laid out afresh. GoogleTest needs
// the generated names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Directions, CycleDecisionTest,
                         ::testing::Values(SyncDirection::Upload, SyncDirection::Download, SyncDirection::TwoWay),
                         [](const auto& info) { return std::string(direction_name(info.param)); });

}  // namespace
}  // namespace qv::sync::testing
