/*
 * Checks the path from items dropped on a window to the listeners that hear of them. Paths are
 * registered as read grants, the outcome becomes a drop event, and the event is broadcast to the
 * subscribed listeners as JSON text. Items that cannot be granted are counted as rejected and do
 * not fail the drop. A listener that reports a failed delivery leaves the list, so later
 * broadcasts skip it. The recording listener and the sink stand at the receiving end and keep the
 * text for comparison.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/transfer/grants/drops.h"
#include "tests/unit/core/transfer/grants/grants_fixture.h"

namespace qv::transfer::testing {
namespace {

// Records what it receives; answers `delivers`.
class RecordingListener final : public DropListener {
 public:
  explicit RecordingListener(bool delivers = true) : delivers(delivers) {}
  // The text is recorded before the answer is given, so a failing listener still shows the one
  // event it was offered.
  bool send(DropEvent event) override {
    received.push_back(drop_event_json(event));
    return delivers;
  }
  bool delivers;
  std::vector<std::string> received;
};

class DropsTest : public GrantsTest {
 protected:
  // Returns an empty result if the runtime gave none; the failed expectation is recorded first,
  // and the caller can go on without touching a missing value.
  DroppedGrants register_drop(std::vector<fs::path> paths) {
    auto result = runtime_.block_on(register_dropped_paths(table_, std::move(paths)));
    EXPECT_TRUE(result);
    return result ? std::move(*result) : DroppedGrants{};
  }
};

// The list has 1024 + 6 = 1030 paths. Those past the cap count as rejected without being looked
// at, so the absence of warnings is the evidence that they were never resolved.
TEST_F(DropsTest, OnlyTheFirst1024ItemsAreResolved) {
  std::vector<fs::path> paths;
  for (int i = 0; i < 1024; ++i) paths.push_back(write_file("f" + std::to_string(i), ""));
  // The last six do not exist: were they resolved, they would log a warning each.
  for (int i = 0; i < 6; ++i) paths.push_back(dir_ / ("never-" + std::to_string(i)));
  ::testing::internal::CaptureStderr();
  DroppedGrants dropped = register_drop(paths);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(dropped.entries.size(), 1024u);
  EXPECT_EQ(dropped.rejected, 6u);
  EXPECT_EQ(dropped.entries.front().path, paths.front());
  EXPECT_EQ(dropped.entries.back().path, paths[1023]);
  EXPECT_EQ(count_lines(err, "could not be resolved"), 0) << err;
}

TEST_F(DropsTest, AVanishedItemIsCountedWithAWarnNamingItsKind) {
  const std::vector<fs::path> paths = {write_file("a", "1"), dir_ / "vanished", make_dir("c")};
  ::testing::internal::CaptureStderr();
  DroppedGrants dropped = register_drop(paths);
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The granted items keep their input order and close the gap: inputs 0 and 2 become entries 0
  // and 1.
  ASSERT_EQ(dropped.entries.size(), 2u);
  EXPECT_EQ(dropped.entries[0].path, paths[0]);
  EXPECT_EQ(dropped.entries[1].path, paths[2]);
  EXPECT_EQ(dropped.entries[1].access, GrantAccess::Read);
  EXPECT_EQ(dropped.rejected, 1u);
  EXPECT_EQ(count_lines(err, "a dropped item was not granted"), 1) << err;
  EXPECT_THAT(err, ::testing::HasSubstr("kind=PathRejected"));
}

// The failing listener sits in the middle, so the test also shows that removing it during a
// broadcast neither skips nor reorders its neighbours.
TEST_F(DropsTest, ABroadcastDropsAFailingListenerAndKeepsTheOthersInOrder) {
  DropListeners list(table_);
  auto first = std::make_shared<RecordingListener>();
  auto failing = std::make_shared<RecordingListener>(false);
  auto last = std::make_shared<RecordingListener>();
  fs_subscribe_drops(list, first);
  fs_subscribe_drops(list, failing);
  fs_subscribe_drops(list, last);
  broadcast_drop_event(list, DropHover{});
  // Down from three to two straight after the first event: one failed delivery is enough for
  // removal.
  EXPECT_EQ(list.size(), 2u);
  broadcast_drop_event(list, DropCancelled{});
  EXPECT_EQ(first->received, (std::vector<std::string>{"{\"event\":\"Hover\"}", "{\"event\":\"Cancelled\"}"}));
  EXPECT_EQ(failing->received, std::vector<std::string>{"{\"event\":\"Hover\"}"});
  EXPECT_EQ(last->received, first->received);
}

TEST_F(DropsTest, ADropSendsDroppedToEveryListenerEvenWhenNothingIsGranted) {
  auto list = std::make_shared<DropListeners>(table_);
  auto listener = std::make_shared<RecordingListener>();
  list->subscribe(listener);
  const fs::path file = write_file("x", "abc");
  ::testing::internal::CaptureStderr();
  // Four drops in turn: one granted, one missing, one granted with 2 items that named no file, and
  // an empty one with the largest 32-bit count. The third argument is added to the rejected total.
  ASSERT_TRUE(runtime_.block_on(on_files_dropped(list, {file})));
  ASSERT_TRUE(runtime_.block_on(on_files_dropped(list, {dir_ / "gone"})));
  ASSERT_TRUE(runtime_.block_on(on_files_dropped(list, {file}, 2)));
  ASSERT_TRUE(runtime_.block_on(on_files_dropped(list, {}, UINT32_MAX)));
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(listener->received.size(), 4u);
  // Only the fixed start and end are compared, because the grant id between them has a random
  // part.
  EXPECT_THAT(listener->received[0], ::testing::StartsWith("{\"event\":\"Dropped\",\"grants\":[{\"grantId\":\"grt-"));
  EXPECT_THAT(listener->received[0],
              ::testing::EndsWith("\"path\":\"" + file.string() + "\",\"isDir\":false,\"size\":3,\"access\":\"Read\"}],\"rejected\":0}"));
  EXPECT_EQ(listener->received[1], "{\"event\":\"Dropped\",\"grants\":[],\"rejected\":1}");
  // Items that named no local file count as rejected too, saturating.
  EXPECT_THAT(listener->received[2], ::testing::EndsWith("}],\"rejected\":2}"));
  EXPECT_EQ(listener->received[3], "{\"event\":\"Dropped\",\"grants\":[],\"rejected\":4294967295}");
  // Just the first drop matches this line; the third also grants one item but reports its 2
  // rejected ones.
  EXPECT_EQ(count_lines(err, "items dropped on the window granted=1 rejected=0"), 1) << err;
  EXPECT_EQ(count_lines(err, "items dropped on the window granted=0 rejected=1"), 1) << err;
}

// Posts into a vector, refusing once closed, as a page that went away does.
class Sink final : public JsonSink {
 public:
  // A refused text is not stored, so `posted` holds just what got through.
  bool post(std::string json) override {
    if (closed) return false;
    posted.push_back(std::move(json));
    return true;
  }
  bool closed = false;
  std::vector<std::string> posted;
};

TEST_F(DropsTest, AChannelListenerPostsTheJsonTextUntilThePostFails) {
  DropListeners list(table_);
  auto sink = std::make_shared<Sink>();
  fs_subscribe_drops(list, make_channel_listener(sink));
  broadcast_drop_event(list, DropHover{});
  EXPECT_EQ(sink->posted, std::vector<std::string>{"{\"event\":\"Hover\"}"});
  // Closing the sink makes the next post return false. The channel listener passes that on, and
  // the same broadcast takes it off the list.
  sink->closed = true;
  broadcast_drop_event(list, DropCancelled{});
  EXPECT_EQ(list.size(), 0u);
}

}  // namespace
}  // namespace qv::transfer::testing
