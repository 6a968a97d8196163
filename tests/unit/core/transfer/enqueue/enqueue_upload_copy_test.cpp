// transfers_enqueue_upload and transfers_enqueue_copy on the S3 fake: rows, their tasks, and
// refusals that leave the table (and, where it matters, the plan store) as they were.
#include <sys/stat.h>

#include <algorithm>

#include "core/transfer/enqueue/enqueue_copy.h"
#include "core/transfer/enqueue/enqueue_upload.h"
#include "enqueue_test_support.h"

namespace qv::transfer::enqueue_test {
namespace {

namespace fs = std::filesystem;
using qv::testing::write_file;

// Passed in as the current time, so expiry depends on the arguments alone. Plans built by plan()
// expire 1000 later, at 1'800'000'001'000.
constexpr std::int64_t kCopyNow = 1'800'000'000'000;

// Uploads read a small real folder tree, while copies start from plans put straight into a store.
// The engines only record their jobs, so the fake needs no objects and the tests look at rows,
// targets, events and, for copies, what is left in the store.
class EnqueueUploadCopyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new browse::test::FakeS3(kEnqueueFakeConfig); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }
  // The content lengths serve as the expected sizes: top.jpg is 4 bytes, a.jpg 6 and notes.txt 5.
  // All three differ, so a row given the wrong file's size is noticed.
  void SetUp() override {
    ASSERT_TRUE(fake_->ok()) << "the S3 fake did not start";
    fake_->reset();
    h_ = std::make_unique<EnqueueHarness>(fake_->url());
    src_ = h_->dir.path() / "Pictures";
    fs::create_directories(src_ / "2024");
    write_file(src_ / "top.jpg", "top!");
    write_file(src_ / "2024" / "a.jpg", "aaaaaa");
    write_file(h_->dir.path() / "notes.txt", "notes");
  }
  void TearDown() override { h_.reset(); }

  std::expected<std::vector<TransferView>, CoreError> upload(EnqueueUploadRequest r) {
    return h_->run(enqueue_upload(h_->context, std::move(r), h_->runtime.executor()));
  }
  // Unlike the upload command, this one returns its result directly and is not run through the
  // harness. The store is looked up at each call, so a test may replace plans_ between calls.
  std::expected<std::vector<TransferView>, CoreError> copy(const EnqueueCopyRequest& r,
                                                           std::int64_t now = kCopyNow) {
    return enqueue_copy_request(h_->context, *plans_, r, now, h_->runtime.executor());
  }
  // Builds a plan of two objects, each given as source key, destination key and size. The second
  // has size 0, to show that an empty object still gets a row and a known size. A case can name
  // another destination account to make the plan fail after it is found.
  static copy::StoredCopyPlan plan(std::string id, copy::CopyOperation op, std::string dest_account = "acct-e") {
    copy::StoredCopyPlan p;
    p.copy_plan_id = std::move(id);
    p.source = {"acct-e", "us-east-1", "eq"};
    p.destination = {std::move(dest_account), "us-east-1", "eq-dest"};
    p.objects = {{"in/a", "out/in/a", 3}, {"in/b/c", "out/in/b/c", 0}};
    p.expires_at = kCopyNow + 1000;
    p.operation = op;
    p.route = copy::CopyRoute::ViaThisComputer;
    return p;
  }

  static browse::test::FakeS3* fake_;
  std::unique_ptr<EnqueueHarness> h_;
  fs::path src_;
  std::unique_ptr<copy::CopyPlanStore> plans_ = std::make_unique<copy::CopyPlanStore>();
};
browse::test::FakeS3* EnqueueUploadCopyTest::fake_ = nullptr;

// Rows come in the order the sources were given, so the single file leads. Within the folder,
// top.jpg precedes 2024/a.jpg although its key sorts later: here the walk gives a folder's own
// files before those of its subfolder.
TEST_F(EnqueueUploadCopyTest, UploadRowsFollowTheSourcesAndTheWalk) {
  const std::string folder = h_->grant(src_, GrantAccess::Read);
  const std::string file = h_->grant(h_->dir.path() / "notes.txt", GrantAccess::Read);
  auto got = upload({"acct-e", "eq", "backup//", {file, folder}, ConflictPolicy::Rename, false});
  ASSERT_TRUE(got.has_value()) << core_error_display(got.error());
  ASSERT_EQ(got->size(), 3u);
  // The prefix was given as backup// but the key has a single slash. A picked file adds just its
  // name, while a picked folder keeps its own name, Pictures, in the keys below.
  EXPECT_EQ((*got)[0].key, "backup/notes.txt");
  EXPECT_EQ((*got)[1].key, "backup/Pictures/top.jpg");
  EXPECT_EQ((*got)[2].key, "backup/Pictures/2024/a.jpg");
  const std::vector<std::pair<fs::path, std::uint64_t>> sources = {
      {h_->dir.path() / "notes.txt", 5}, {src_ / "top.jpg", 4}, {src_ / "2024" / "a.jpg", 6}};
  for (std::size_t i = 0; i < got->size(); ++i) {
    const TransferView& v = (*got)[i];
    SCOPED_TRACE(v.key);
    EXPECT_EQ(v.direction, TransferDirection::Upload);
    EXPECT_EQ(v.state, TransferState::Queued);
    EXPECT_EQ(v.local_path, path_text(sources[i].first));
    EXPECT_EQ(v.bytes_total, sources[i].second);
    EXPECT_FALSE(v.destination.has_value());
    auto target = h_->target_of(v.transfer_id);
    ASSERT_TRUE(target.has_value());
    const auto* up = std::get_if<UploadTarget>(&*target);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(up->source, sources[i].first);
    EXPECT_EQ(up->size, sources[i].second);
    // Picked or walked, a file carries what it was at enqueue, for the run to hold it to.
    ASSERT_TRUE(up->planned.has_value());
    // The file is read again here, independently of the command, so the inode number is compared
    // with what the file system itself reports.
    struct stat st {};
    ASSERT_EQ(::stat(sources[i].first.c_str(), &st), 0);
    EXPECT_EQ(up->planned->file_id, static_cast<std::uint64_t>(st.st_ino));
    EXPECT_EQ(up->planned->size, sources[i].second);
  }
  std::vector<std::string> added;
  // Waits for all three announcements, as they may still be on their way when the reply arrives.
  // Their order must match the reply's.
  for (const auto& e : h_->events.announced_at_least(3)) added.push_back(e["transfer"]["key"]);
  EXPECT_EQ(added, (std::vector<std::string>{"backup/notes.txt", "backup/Pictures/top.jpg", "backup/Pictures/2024/a.jpg"}));
  ASSERT_TRUE(h_->wait_all_finished());
  auto calls = h_->engines->calls();
  ASSERT_EQ(calls.size(), 3u);
  // Only the kind is checked, because the runs may overlap and reach the engine in any order.
  for (const auto& c : calls) EXPECT_EQ(c.kind, "upload");
}

TEST_F(EnqueueUploadCopyTest, UploadRefusalsLeaveTheTableUnchanged) {
  fs::create_directories(h_->dir.path() / "bad");
  write_file(h_->dir.path() / "bad" / "fine.txt", "x");
  // The byte e9 opens a multi-byte UTF-8 sequence, but a full stop follows it, so the name is
  // invalid. Creating it takes a file system that accepts arbitrary bytes in names.
  write_file(h_->dir.path() / "bad" / "caf\xe9.txt", "x");
  const std::string folder = h_->grant(src_, GrantAccess::Read);
  const std::string bad = h_->grant(h_->dir.path() / "bad", GrantAccess::Read);
  // The same folder as the readable grant, so the access kind is the only thing that can cause the
  // refusal.
  const std::string writable = h_->grant(src_, GrantAccess::Write);
  struct Case {
    const char* name;
    EnqueueUploadRequest request;
    std::uint64_t cap;
    CoreErrorKind kind;
    std::string message;
  };
  // Where a bad source is listed, a good one comes before it, so these cases also show that one
  // bad source stops the whole upload. The first case has an unknown account, a bad bucket and no
  // sources too, yet reports the missing confirmation. In the last, the folder's two files exceed
  // a cap of 1.
  const Case cases[] = {
      {"overwrite without confirmation, before any other check", {"acct-none", "a..b", "", {}, ConflictPolicy::Overwrite, false},
       100000, CoreErrorKind::InvalidInput, "Overwriting requires explicit confirmation."},
      {"a bad bucket", {"acct-e", "a..b", "", {folder}, ConflictPolicy::Ask, false}, 100000,
       CoreErrorKind::InvalidInput, "That is not a valid bucket name."},
      {"a prefix with a line break", {"acct-e", "eq", "a\nb", {folder}, ConflictPolicy::Ask, false}, 100000,
       CoreErrorKind::InvalidInput, "Must not contain NUL, carriage return or line feed characters."},
      {"no sources", {"acct-e", "eq", "", {}, ConflictPolicy::Ask, false}, 100000, CoreErrorKind::InvalidInput,
       "Choose at least one file or folder to upload."},
      {"an unknown account", {"acct-none", "eq", "", {folder}, ConflictPolicy::Ask, false}, 100000,
       CoreErrorKind::UnknownAccountContext, "That account is not configured. Reload the account list."},
      {"a grant for writing", {"acct-e", "eq", "", {folder, writable}, ConflictPolicy::Ask, false}, 100000,
       CoreErrorKind::PathRejected, "That location was not chosen by the user. Pick the file or folder again."},
      {"a file name that is not UTF-8", {"acct-e", "eq", "", {folder, bad}, ConflictPolicy::Ask, false}, 100000,
       CoreErrorKind::PathRejected, "That file name is not valid UTF-8 and cannot become an object key."},
      {"more files than the context allows", {"acct-e", "eq", "", {folder}, ConflictPolicy::Skip, true}, 1,
       CoreErrorKind::InvalidInput, "That is more than 1 objects. Download a smaller folder at a time."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    h_->context->enqueue_cap = c.cap;
    auto got = upload(c.request);
    ASSERT_FALSE(got.has_value()) << got->size() << " rows";
    // Kind and message are compared instead of the whole error, so a case need not spell out
    // details such as the rejected path.
    EXPECT_EQ(got.error().kind(), c.kind) << core_error_display(got.error());
    EXPECT_EQ(got.error().message(), c.message);
    EXPECT_TRUE(h_->rows().empty());
    EXPECT_TRUE(h_->events.events().empty());
  }
  // The log is not cleared inside the loop, so this covers all the cases together.
  EXPECT_TRUE(fake_->requests("HeadObject").empty());
}

// Enqueueing takes the plan out of the store, which is what makes a repeated request fail instead
// of copying everything twice. The move confirmation is set in the first request and makes no
// difference to a plain copy.
TEST_F(EnqueueUploadCopyTest, ACopyPlanBecomesItsRowsOnceAndOnlyOnce) {
  plans_->insert(plan("cp-copy", copy::CopyOperation::Copy));
  auto got = copy({"cp-copy", ConflictPolicy::Skip, false, true});
  ASSERT_TRUE(got.has_value()) << core_error_display(got.error());
  ASSERT_EQ(got->size(), 2u);
  const char* sources[] = {"in/a", "in/b/c"};
  const char* destinations[] = {"out/in/a", "out/in/b/c"};
  const std::uint64_t sizes[] = {3, 0};
  for (std::size_t i = 0; i < 2; ++i) {
    const TransferView& v = (*got)[i];
    SCOPED_TRACE(v.key);
    EXPECT_EQ(v.direction, TransferDirection::Copy);
    EXPECT_EQ(v.account_context_id, "acct-e");
    // Bucket and key describe the source; where the object goes is held only in the destination.
    // No local file is involved, so the local path is empty even though the route passes through
    // this computer.
    EXPECT_EQ(v.bucket, "eq");
    EXPECT_EQ(v.key, sources[i]);
    EXPECT_EQ(v.local_path, "");
    EXPECT_EQ(v.destination, (TransferDestination{"acct-e", "eq-dest", destinations[i]}));
    EXPECT_EQ(v.route, TransferRoute::ViaThisComputer);
    EXPECT_EQ(v.bytes_total, sizes[i]);
    EXPECT_EQ(*h_->target_of(v.transfer_id),
              TransferTarget(CopyOrMoveTarget{TransferDestination{"acct-e", "eq-dest", destinations[i]}, sizes[i],
                                              false, TransferRoute::ViaThisComputer}));
  }
  auto again = copy({"cp-copy", ConflictPolicy::Skip, false, false});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), copy::plan_no_longer_valid());
  // Still the two rows of the first request: the second added none.
  EXPECT_EQ(h_->rows().size(), 2u);
  ASSERT_TRUE(h_->wait_all_finished());
  auto calls = h_->engines->calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& c : calls) EXPECT_EQ(c.kind, "copy");
}

// Refusals differ in whether the plan survives. A missing confirmation leaves it in place, so the
// user can confirm and send the same plan id again. A plan that has expired, or whose destination
// account is unknown, is gone afterwards.
TEST_F(EnqueueUploadCopyTest, CopyRefusalsAndWhatTheyDoToThePlan) {
  const CoreError unconfirmed_overwrite =
      CoreError::invalid_input("overwriteConfirmed", "Overwriting requires explicit confirmation.");
  const CoreError unconfirmed_move = CoreError::invalid_input(
      "moveConfirmed", "Moving objects deletes the originals, so it needs explicit confirmation.");
  struct Case {
    const char* name;
    copy::StoredCopyPlan stored;
    EnqueueCopyRequest request;
    std::int64_t now;
    // When an error is given it must match in full and the kind is ignored, which is why those
    // cases leave the kind as an empty initializer.
    std::optional<CoreError> error;  // none: the kind below
    CoreErrorKind kind;
    bool plan_kept;
  };
  // The first case lacks both confirmations, and the overwrite one is reported. The unknown plan
  // case asks for q while p is stored, so p must remain. The expiry case passes a time equal to
  // expires_at, which shows that a plan is already invalid at that very moment, not just after it.
  const Case cases[] = {
      {"overwrite without confirmation, before the store", plan("p", copy::CopyOperation::Move),
       {"p", ConflictPolicy::Overwrite, false, false}, kCopyNow, unconfirmed_overwrite, {}, true},
      {"an unconfirmed move", plan("p", copy::CopyOperation::Move), {"p", ConflictPolicy::Ask, false, false}, kCopyNow,
       unconfirmed_move, {}, true},
      {"an unknown plan", plan("p", copy::CopyOperation::Copy), {"q", ConflictPolicy::Ask, false, false}, kCopyNow,
       copy::plan_no_longer_valid(), {}, true},
      {"a plan expiring now", plan("p", copy::CopyOperation::Copy), {"p", ConflictPolicy::Ask, false, false},
       kCopyNow + 1000, copy::plan_no_longer_valid(), {}, false},
      {"a destination account that is gone", plan("p", copy::CopyOperation::Copy, "acct-gone"),
       {"p", ConflictPolicy::Ask, false, false}, kCopyNow, {}, CoreErrorKind::UnknownAccountContext, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case reuses the id p, so each needs a store of its own for the size check to mean 1
    // for kept and 0 for taken.
    plans_ = std::make_unique<copy::CopyPlanStore>();
    plans_->insert(c.stored);
    auto got = copy(c.request, c.now);
    ASSERT_FALSE(got.has_value()) << got->size() << " rows";
    if (c.error) EXPECT_EQ(got.error(), *c.error);
    else EXPECT_EQ(got.error().kind(), c.kind) << core_error_display(got.error());
    EXPECT_EQ(plans_->size(), c.plan_kept ? 1u : 0u);
    EXPECT_TRUE(h_->rows().empty());
    EXPECT_TRUE(h_->events.events().empty());
  }

  // The move refused for want of confirmation goes through once confirmed.
  plans_ = std::make_unique<copy::CopyPlanStore>();
  plans_->insert(plan("m", copy::CopyOperation::Move));
  // The refused attempt has to come first: the confirmed one below succeeds only if this one left
  // the plan in the store.
  ASSERT_FALSE(copy({"m", ConflictPolicy::Ask, false, false}).has_value());
  auto moved = copy({"m", ConflictPolicy::Ask, false, true});
  ASSERT_TRUE(moved.has_value()) << core_error_display(moved.error());
  ASSERT_EQ(moved->size(), 2u);
  for (const auto& v : *moved) EXPECT_EQ(v.direction, TransferDirection::Move);
  // Success uses up a move plan just as it does a copy plan.
  EXPECT_EQ(plans_->size(), 0u);
}

}  // namespace
}  // namespace qv::transfer::enqueue_test
