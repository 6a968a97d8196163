// What the sync action tests share: the S3 fake with a plain and a KMS bucket, a sync folder,
// the real transfer engines over a journal directory, and helpers that read both sides.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/async/clock.h"
#include "browse_test_support.h"
#include "core/sync/actions/cycle_plan.h"
#include "core/sync/actions/sync_action.h"
#include "core/transfer/journal/journal_store.h"
#include "core/transfer/queue/transfer_context.h"
#include "core/transfer/queue/transfer_engines.h"
#include "core/transfer/upload/upload_source_body.h"
#include "fake_peer.h"
#include "platform/crypto/crypto.h"
#include "platform/aws/s3/s3_object.h"
#include "tests/unit/core/sync/scan/cycle_test_support.h"
#include "tests/unit/core/sync/scan/fake_suite_support.h"

namespace qv::sync::testing {

// 2024-03-05 14:07:09 UTC: conflict copies of these tests carry "2024-03-05 140709".
inline constexpr std::int64_t kActionCycleStart = 1709647629000;
// kActionCycleStart as it appears in a copy's name: UTC, cut to whole seconds. The two constants
// must be changed together.
inline constexpr const char* kActionStamp = "2024-03-05 140709";

// The access key and secret here must equal kAccessKey and kSecretKey in ActionTest, or the fake
// will not know the client. The low part minimum lets a body of a few bytes be sent in several
// parts.
inline constexpr const char* kActionFakeConfig =
    R"({"region": "us-east-1",
        "min_part_size": 5,
        "keys": [{"access_key": "AKIDSYNCACTION", "secret_key": "sync-action-secret", "account": "111122223333"}],
        "buckets": [{"name": "plain"}, {"name": "kms", "encryption": "aws:kms"}]})";

// For an object uploaded in one piece to a bucket without KMS encryption, S3's ETag is this digest
// of the body. It does not hold for the "kms" bucket or for multipart uploads.
inline std::string md5_hex(std::string_view bytes) { return aws::hex_lower(aws::md5(bytes)); }

// Fixture for tests that run one sync action against the fake. put_file and put_object set up the
// two sides, walked and put_object return the entries a scan would have passed on, run executes
// the action, and local, object, keys and operations show what it did.
class ActionTest : public FakeSuiteTest<ActionTest> {
 protected:
  // The base template is instantiated with this class and needs access to its protected constants.
  friend class FakeSuiteTest<ActionTest>;
  static constexpr const char* kFakeConfig = kActionFakeConfig;
  static constexpr const char* kAccessKey = "AKIDSYNCACTION";
  static constexpr const char* kSecretKey = "sync-action-secret";

  void SetUp() override {
    FakeSuiteTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before dir_ is used.
    if (HasFatalFailure()) return;
    folder_ = dir_.path() / "folder";
    fs::create_directories(folder_);
  }

  s3::S3ClientHandle client(const std::string& bucket) {
    auto got = h_.clients->s3_client_for_bucket("acct-1", bucket, s3::ClientKind::Transfer);
    EXPECT_TRUE(got);
    return *got;
  }
  // Each call makes a new context, but the transfer engines and the folder are the fixture's, so
  // several actions in one test share them. The cycle start is fixed to make the names of conflict
  // copies predictable.
  std::shared_ptr<const SyncActionContext> context(const std::string& bucket, const std::string& prefix = "team/") {
    auto c = std::make_shared<SyncActionContext>();
    c->transfers = transfers_;
    c->client = client(bucket);
    c->bucket = bucket;
    c->prefix = prefix;
    c->folder = folder_;
    c->cycle_started_at_ms = kActionCycleStart;
    return c;
  }

  // A file below the sync folder, and the walk's entry for it.
  fs::path put_file(const std::string& relative, std::string_view content) {
    const fs::path path = folder_ / relative;
    fs::create_directories(path.parent_path());
    qv::testing::write_file(path, std::string(content));
    return path;
  }
  LocalEntry walked(const std::string& relative) const {
    struct stat st {};
    const fs::path path = folder_ / relative;
    // lstat describes a link itself instead of its target. The entry is a snapshot of this moment:
    // a test that changes the file afterwards holds a stale entry, as when a file is edited
    // between walk and action.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return LocalEntry{path, transfer::snapshot_of(st)};
  }
  std::string local(const std::string& relative) const { return qv::testing::read_file(folder_ / relative); }
  std::size_t entries_in(const std::string& relative) const {
    std::size_t n = 0;
    // Counts direct children only, hidden names included, so a partial download left behind is
    // seen.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_ / relative)) ++n;
    return n;
  }
  bool local_exists(const std::string& relative) const {
    std::error_code ec;
    // Looks at the entry without following it, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(folder_ / relative, ec));
  }

  // An object as another client writes it, and the listing's entry for it.
  RemoteEntry put_object(const std::string& bucket, const std::string& key, std::string_view body) {
    // Goes through the control API, so this write does not show up in operations(). The entry
    // carries the ETag the fake assigned.
    auto answer = fake_->control("POST", "s3/objects", {{"bucket", bucket}, {"key", key}, {"body", std::string(body)}});
    return RemoteEntry{key, answer["etag"].get<std::string>(), body.size()};
  }
  // The object's bytes, or none when there is no object at the key.
  std::optional<std::string> object(const std::string& bucket, const std::string& key) {
    aws::s3::GetObjectRequest get;
    get.bucket = bucket;
    get.key = key;
    // A real GetObject through the client, which the fake logs like any other; read operations()
    // first when the exact sequence matters. Any failed answer gives none, not just a missing key.
    auto answer = h_.runtime.block_on(aws::s3::get_object(*client(bucket).client, std::move(get)));
    if (!answer || !*answer) return std::nullopt;
    return (*answer)->body.value_or("");
  }
  std::vector<std::string> keys(const std::string& bucket) {
    std::vector<std::string> out;
    const auto state = fake_->control("GET", "s3/state");
    const auto& objects = state["buckets"][bucket]["objects"];
    for (auto it = objects.begin(); it != objects.end(); ++it) out.push_back(it.key());
    return out;
  }
  // Requests the fake answered, other than the control API's.
  std::vector<std::string> operations() {
    std::vector<std::string> out;
    const auto log = fake_->control("GET", "log");
    for (const auto& r : log["requests"]) {
      // Control requests carry no operation name and are left out by this test.
      const std::string op = r.value("operation", "");
      if (!op.empty()) out.push_back(op);
    }
    return out;
  }

  std::expected<SyncActionOutcome, CoreError> run(SyncAction action, const std::string& path,
                                                  std::shared_ptr<const SyncActionContext> ctx) {
    // The result has two layers: the outer one is empty when the action did not finish, the inner
    // one is the action's own success or error. An unfinished action is recorded as a test failure
    // and turned into an internal error, so callers have one kind of result to handle.
    auto out = h_.runtime.block_on(run_sync_action(std::move(action), path, std::move(ctx)));
    EXPECT_TRUE(out.has_value()) << "the action did not finish";
    if (!out) return std::unexpected(CoreError::internal("the action did not finish"));
    return std::move(*out);
  }

  fs::path folder_;
};

// A baseline entry that recorded `etag` for the object and the file as `seen`.
inline BaselineEntry recorded_entry(const std::optional<std::string>& etag, const LocalEntry* seen = nullptr) {
  BaselineEntry entry;
  entry.remote_etag = etag;
  entry.synced_at = 1;
  // An additional field with a known value, so a test can tell whether an action carried it over
  // into the entry it returns.
  entry.extra.emplace("kept", qv::json::Value(std::string("as read")));
  // Without a seen file the local fields stay unset. With one, size and time match it, but the
  // hash is plain text that no hex digest can equal, so a recomputed hash is told apart from a
  // copied one.
  if (seen != nullptr) {
    entry.local_size = seen->size();
    entry.local_mtime_nanos = seen->modified_nanos();
    entry.local_hash = "recorded-hash";
  }
  return entry;
}

// Returns the expected alternative of the outcome, or null after recording a failure, so callers
// check the pointer before using it. The pointer refers into the result, which must therefore be a
// variable that outlives it.
template <class T>
const T* outcome_as(const std::expected<SyncActionOutcome, CoreError>& result) {
  if (!result) {
    ADD_FAILURE() << "the action failed: " << core_error_diagnostic(result.error());
    return nullptr;
  }
  const T* got = std::get_if<T>(&*result);
  EXPECT_NE(got, nullptr) << "the outcome is variant " << result->index();
  return got;
}

}  // namespace qv::sync::testing
