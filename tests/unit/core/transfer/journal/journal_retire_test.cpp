/*
 * Retirement of old journals runs here against a local S3 fake, and the tests look at the abort
 * requests sent, the files left in the folder and the log. The fixture points two accounts at the
 * one fake, opens uploads there, writes journals under the names their headers give and calls
 * retire_stale_journals with a fixed clock. The fake is shared by the whole test program and reset
 * before each test, while the account directory and the clients belong to one test. Later tests
 * cover the neighbouring ways an upload is given up: a journal replaced at its open, and an
 * unreadable one pruned before retirement.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/s3/s3_clients.h"
#include "core/transfer/journal/journal_retire.h"
#include "core/transfer/journal/journal_scan.h"
#include "core/transfer/journal/multipart_abort.h"
#include "core/transfer/journal/partial_file.h"
#include "journal_test_support.h"
#include "platform/aws/s3/s3_multipart.h"
#include "tests/unit/core/browse/browse_test_support.h"
#include "tests/unit/core/browse/fake_peer.h"

namespace qv::transfer::jtest {
namespace {

// A fixed time in milliseconds keeps the ages exact, whatever the real clock says.
constexpr std::int64_t kRetireNow = 1800000000000;
// One millisecond past the limit, which is the youngest age that is retired; a journal exactly at
// the limit stays.
constexpr std::int64_t kRetireStale = kRetireNow - kStaleJournalAgeMs - 1;

// The function's static starts the fake at first use and keeps it for the rest of the program, so
// what one test leaves in it has to be reset by the next.
browse::test::FakeS3& retire_fake() {
  static browse::test::FakeS3 fake(R"({"region": "us-east-1",
      "keys": [{"access_key": "AKIDRETIRE", "secret_key": "retire-secret", "account": "111122223333"}],
      "buckets": [{"name": "bkt"}, {"name": "dst"}]})");
  return fake;
}

class RetireTest : public JournalTest {
 protected:
  // A proxy taken from the environment would catch the requests meant for the local fake, and the
  // metadata setting keeps AWS clients from looking for credentials on an EC2 host.
  RetireTest() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    clients->attach_runtime(runtime.executor());
  }
  // Gives up the fixture's share of the clients while the runtime they were attached to is still
  // there.
  ~RetireTest() override { clients.reset(); }

  void SetUp() override {
    // A fatal failure in SetUp makes the test framework skip the test body, so nothing runs
    // against a fake that is not up.
    ASSERT_TRUE(retire_fake().ok()) << "the S3 fake did not start";
    retire_fake().reset();
    // Both accounts use the same server and key. A copy between them therefore stays inside one
    // fake, and the bucket name tells source from destination.
    directory->add("acc-1", retire_fake().url(), "AKIDRETIRE", "retire-secret");
    directory->add("acc-2", retire_fake().url(), "AKIDRETIRE", "retire-secret");
    // The tests write files into this folder before any open could create it.
    fs::create_directories(dir());
  }

  // Goes through acc-1 for either bucket, which works because acc-2 has the same credentials. A
  // failure is reported by the expectations, and an answer without a value gives an empty id.
  std::string create_upload(const std::string& bucket, const std::string& key) {
    auto handle = clients->s3_client_for_bucket("acc-1", bucket, s3::ClientKind::Transfer);
    EXPECT_TRUE(handle.has_value());
    aws::s3::CreateMultipartUploadRequest request;
    request.bucket = bucket;
    request.key = key;
    auto created = run(aws::s3::create_multipart_upload(*handle->client, request));
    EXPECT_TRUE(created.has_value());
    return created ? created->upload_id : "";
  }
  std::vector<std::string> open_uploads(const std::string& bucket) {
    std::vector<std::string> out;
    // Asks the fake for its own state instead of listing through the S3 client. The answer needs a
    // name of its own because items() refers into it during the loop.
    auto state = retire_fake().control("GET", "s3/state");
    for (auto& [id, u] : state["buckets"][bucket]["uploads"].items()) out.push_back(id);
    return out;
  }
  // "bucket/key" of each abort request, in order.
  std::vector<std::string> aborts() {
    std::vector<std::string> out;
    for (auto& r : retire_fake().requests("AbortMultipartUpload"))
      out.push_back(r.value("bucket", "") + "/" + r.value("key", ""));
    return out;
  }
  // The file name comes from the header, so a test finishes the fields that make up the name
  // before it calls this.
  fs::path place(const JournalHeader& h) {
    const fs::path path = dir() / journal_file_name(h);
    qv::testing::write_file(path, journal_text(h, {part(1)}));
    return path;
  }
  // Returns what the pass wrote to stderr, so a caller can check the log as well as the files.
  std::string retire(std::int64_t now = kRetireNow) {
    ::testing::internal::CaptureStderr();
    run(retire_stale_journals(store, *clients, now));
    return ::testing::internal::GetCapturedStderr();
  }

  // Declared before clients because the clients are built from it; the accounts are added later,
  // in SetUp.
  std::shared_ptr<browse::test::TestDirectory> directory = std::make_shared<browse::test::TestDirectory>();
  std::shared_ptr<s3::S3Clients> clients = std::make_shared<s3::S3Clients>(directory);
};

JournalHeader stale_copy(std::string key, std::int64_t created_at = kRetireStale) {
  JournalHeader h = download_header(std::move(key));
  h.direction = TransferDirection::Copy;
  h.local_path.clear();
  h.destination_account_context_id = "acc-2";
  h.destination_bucket = "dst";
  // Built from h.key because the parameter was moved into the header above. The key t.bin gives
  // the destination copied/t.bin.
  h.destination_key = "copied/" + h.key;
  h.created_at = created_at;
  return h;
}

TEST_F(RetireTest, AbortsTheUploadOfAStaleJournalAndDeletesIt) {
  JournalHeader h = upload_header("big.bin");
  h.created_at = kRetireStale;
  h.upload_id = create_upload("bkt", "big.bin");
  ASSERT_EQ(open_uploads("bkt").size(), 1u);
  const fs::path path = place(h);
  // A temporary file left beside the journal has to go with it, which the empty folder below
  // confirms.
  qv::testing::write_file(path.string() + ".tmp", "left over");

  const std::string log = retire();
  EXPECT_TRUE(open_uploads("bkt").empty());
  EXPECT_EQ(aborts(), std::vector<std::string>{"bkt/big.bin"});
  EXPECT_TRUE(names().empty());
  EXPECT_NE(log.find("INFO quorvane_core::transfer::upload: aborted a multipart upload bucket=\"bkt\""),
            std::string::npos)
      << log;
}

TEST_F(RetireTest, AgeDecidesWhichJournalsGo) {
  struct Case {
    const char* name;
    std::int64_t created_at;
    std::int64_t now;
    bool retired;
  };
  // The limit itself is kept and one millisecond more is retired. A creation time after the clock
  // gives a negative age, as with 5 against 0, and that journal stays. The smallest 64-bit value
  // is the overflow case: subtracting it from the clock does not fit in 64 signed bits, and a
  // wrapped negative age would wrongly keep the journal.
  const Case cases[] = {
      {"exactly 14 days", kRetireNow - kStaleJournalAgeMs, kRetireNow, false},
      {"one millisecond more", kRetireNow - kStaleJournalAgeMs - 1, kRetireNow, true},
      {"in the future", kRetireNow + 5, kRetireNow, false},
      {"clock before the epoch reads 0", 5, 0, false},
      {"far in the past", std::numeric_limits<std::int64_t>::min(), kRetireNow, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = place(stale_copy("age.bin", c.created_at));
    retire(c.now);
    EXPECT_EQ(fs::exists(path), !c.retired);
    // Clears a journal that was kept, so that the next case starts with an empty folder; removing
    // a missing file is no error.
    fs::remove(path);
  }
  // These headers name no upload, so retiring them has nothing to send.
  EXPECT_TRUE(aborts().empty());
}

TEST_F(RetireTest, AbortTargetsAndOutcomes) {
  struct Case {
    const char* name;
    // Applied before the upload is opened, so it also decides where that upload is created.
    std::function<void(JournalHeader&)> shape;
    std::optional<nlohmann::json> fault;
    std::string expected_abort;  // "" for none sent
    bool journal_kept;
    const char* log;
  };
  // The destination key decides the target: without it the abort goes to the source, even though
  // the header still carries the destination bucket dst. An upload the service does not know
  // counts as done, so its journal goes. A throttled abort or an account that is gone keeps the
  // journal, because it is the record from which a later pass can try again.
  const Case cases[] = {
      {"copy aborts at the destination", [](JournalHeader&) {}, std::nullopt, "dst/copied/t.bin", false,
       "aborted a multipart upload bucket=\"dst\""},
      {"without a destination key the source", [](JournalHeader& h) { h.destination_key.reset(); }, std::nullopt,
       "bkt/t.bin", false, "aborted a multipart upload bucket=\"bkt\""},
      {"an upload the service no longer knows", [](JournalHeader& h) { h.upload_id = "no-such-upload"; },
       std::nullopt, "dst/copied/t.bin", false, "INFO quorvane_core::transfer::upload: the multipart upload was already gone"},
      {"a throttled abort keeps the journal", [](JournalHeader&) {},
       nlohmann::json{{"match", {{"operation", "AbortMultipartUpload"}}}, {"action", "error"}, {"status", 503},
                      {"code", "SlowDown"}},
       "dst/copied/t.bin", true,
       "WARN quorvane_core::transfer::upload: could not abort a multipart upload; it will be retried at startup "
       "or when its account connects bucket=\"dst\" kind=\"Throttled\""},
      {"an account that is gone", [](JournalHeader& h) { h.destination_account_context_id = "acc-removed"; },
       std::nullopt, "", true,
       "INFO quorvane_core::transfer::queue: cannot abort an abandoned multipart upload yet; its account is not "
       "available kind=\"UnknownAccountContext\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests and faults of the case before would otherwise count in this one.
    retire_fake().reset();
    JournalHeader h = stale_copy("t.bin");
    c.shape(h);
    const bool at_destination = h.destination_key.has_value();
    // A case that set its own id gets no real upload. The others get one at the place where the
    // abort is expected to look.
    if (!h.upload_id) h.upload_id = create_upload(at_destination ? "dst" : "bkt", at_destination ? "copied/t.bin" : "t.bin");
    if (c.fault) retire_fake().fault(*c.fault);
    const fs::path path = place(h);
    const std::string log = retire();
    const std::vector<std::string> sent = aborts();
    // One request at most: no retry, whatever the answer.
    EXPECT_EQ(sent, c.expected_abort.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.expected_abort});
    EXPECT_EQ(fs::exists(path), c.journal_kept);
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    fs::remove(path);
  }
}

TEST_F(RetireTest, PartialFilesOfStaleDownloads) {
  // Kept apart from the journal folder, so the partial files do not mix with the journals that are
  // being retired.
  qv::testing::TempDir downloads;
  struct Case {
    const char* name;
    const char* at_partial;  // "file", "dir", "link" or "" for nothing
    bool partial_left;
    const char* log;
  };
  const Case cases[] = {
      {"a regular partial file is removed", "file", false, nullptr},
      {"no partial file", "", false, nullptr},
      {"a directory is left alone", "dir", true,
       "something that is not a regular file is sitting at a stale download's partial path; leaving it alone"},
      {"a symbolic link is left alone", "link", true,
       "something that is not a regular file is sitting at a stale download's partial path; leaving it alone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The kind goes into the key, as in d-link.bin, which gives every case a journal and a partial
    // path of its own.
    JournalHeader h = download_header(std::string("d-") + c.at_partial + ".bin");
    h.local_path = (downloads.path() / h.key).string();
    h.created_at = kRetireStale;
    // The partial path depends on the header as well as the local path, so it is asked for after
    // both are filled in.
    auto partial = partial_file_path(h.local_path, h);
    ASSERT_TRUE(partial.has_value());
    const std::string kind = c.at_partial;
    const fs::path target = downloads / "keep-me.txt";
    qv::testing::write_file(target, "keep");
    if (kind == "file") qv::testing::write_file(*partial, "half");
    if (kind == "dir") fs::create_directories(*partial);
    if (kind == "link") fs::create_symlink(target, *partial);
    const fs::path path = place(h);
    const std::string log = retire();
    // The journal goes in every case, even when the thing at the partial path is left alone.
    EXPECT_FALSE(fs::exists(path));
    // symlink_status looks at the link itself, where a plain exists would answer for its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(*partial)), c.partial_left);
    EXPECT_TRUE(fs::exists(target));
    if (c.log) {
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    }
    // The two quiet cases must not log anything from the download side.
    if (!c.log) {
      EXPECT_EQ(log.find("transfer::download"), std::string::npos) << log;
    }
  }
}

TEST_F(RetireTest, LeavesUnreadableAndHeldJournalsAlone) {
  qv::testing::write_file(dir() / "broken.jsonl", "{");
  // A run of this process resumed the stale journal: retirement must not take its upload.
  JournalHeader h = upload_header("held.bin");
  h.created_at = kRetireStale;
  h.upload_id = create_upload("bkt", "held.bin");
  place(h);
  // The new plan has no upload id; opening it resumes the saved journal and brings the id along.
  JournalHeader plan = upload_header("held.bin");
  auto journal = run(open_transfer_journal(plan, store));
  ASSERT_TRUE(journal.has_value());
  // Makes sure the open really resumed. A replaced journal would be fresh and escape retirement by
  // its age, not because it is held.
  ASSERT_EQ(journal->header.upload_id, h.upload_id);

  retire();
  EXPECT_TRUE(aborts().empty());
  EXPECT_EQ(open_uploads("bkt").size(), 1u);
  EXPECT_TRUE(fs::exists(dir() / "broken.jsonl"));

  // Once the run let go, the next start retires it.
  { TransferJournal dropped = std::move(*journal); }
  // The block above moved the journal into a local that ended at once, which released its hold on
  // the name.
  retire();
  EXPECT_TRUE(open_uploads("bkt").empty());
  EXPECT_EQ(names(), std::vector<std::string>{"broken.jsonl"});
}

TEST_F(RetireTest, JournalsGoInTheOrderOfTheirNames) {
  std::vector<std::pair<std::string, std::string>> by_name;
  for (const char* key : {"o1", "o2", "o3", "o4"}) {
    JournalHeader h = upload_header(key);
    h.created_at = kRetireStale;
    h.upload_id = create_upload("bkt", key);
    place(h);
    by_name.emplace_back(journal_file_name(h), std::string("bkt/") + key);
  }
  // Pairs sort by their first member, the file name, so the expected order comes from the names
  // and not from the keys or the order of creation.
  std::sort(by_name.begin(), by_name.end());
  std::vector<std::string> expected;
  for (auto& [name, target] : by_name) expected.push_back(target);
  retire();
  EXPECT_EQ(aborts(), expected);
}

TEST_F(RetireTest, AbortIsSentOnceAndTellsWhetherTheUploadIsGone) {
  auto handle = clients->s3_client_for_bucket("acc-1", "bkt", s3::ClientKind::Transfer);
  ASSERT_TRUE(handle.has_value());
  const std::string id = create_upload("bkt", "once.bin");
  retire_fake().fault({{"match", {{"operation", "AbortMultipartUpload"}}}, {"action", "error"}, {"status", 500},
                       {"code", "InternalError"}});
  // A server error answers false after one request, which shows that the call does not retry by
  // itself.
  EXPECT_FALSE(run(abort_multipart_upload(*handle->client, "bkt", "once.bin", id)));
  EXPECT_EQ(aborts().size(), 1u);
  EXPECT_TRUE(run(abort_multipart_upload(*handle->client, "bkt", "once.bin", id)));
  EXPECT_TRUE(open_uploads("bkt").empty());
  // The upload is already gone by now, and that counts as success just like the abort before.
  // Three calls make three requests.
  EXPECT_TRUE(run(abort_multipart_upload(*handle->client, "bkt", "once.bin", id)));
  EXPECT_EQ(aborts().size(), 3u);
}

// The core's hook: a replaced journal's upload is aborted through the client cache.
TEST_F(RetireTest, ReplacedJournalsGiveUpTheirUploadAtTheService) {
  // The hook has to be in place before the open, which is where the replacement happens.
  store.abort_replaced = replaced_upload_aborter(clients);
  JournalHeader saved = upload_header("replaced.bin");
  saved.upload_id = create_upload("bkt", "replaced.bin");
  place(saved);
  JournalHeader changed = upload_header("replaced.bin");
  // Another modification time keeps the saved journal from being resumed, but it is not part of
  // the file name, so the open still finds the old file and replaces it.
  changed.source_modified_nanos = 7;
  auto journal = run(open_transfer_journal(changed, store));
  ASSERT_TRUE(journal.has_value());
  // Checked right after the open, so the abort has to be finished by the time the open returns.
  EXPECT_TRUE(open_uploads("bkt").empty());
  EXPECT_EQ(aborts(), std::vector<std::string>{"bkt/replaced.bin"});
}

// A journal no reader accepts is deleted at start, but the upload it still names is billed
// until someone aborts it: retirement does, once, wherever the journal's fields point.
TEST_F(RetireTest, PrunedJournalsGiveUpTheUploadTheyStillName) {
  auto with = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  JournalHeader old_format = upload_header("v1.bin");
  old_format.upload_id = create_upload("bkt", "v1.bin");
  JournalHeader undated = stale_copy("undated.bin");
  undated.upload_id = create_upload("dst", "copied/undated.bin");
  JournalHeader newer = upload_header("v3.bin");
  newer.upload_id = create_upload("bkt", "v3.bin");
  JournalHeader torn = upload_header("torn.bin");
  torn.upload_id = create_upload("bkt", "torn.bin");
  const std::string v1 = with(journal_text(old_format), "\"version\":2", "\"version\":1");
  const std::string no_date = with(journal_text(undated), ",\"createdAt\":" + std::to_string(undated.created_at), "");
  const std::string v3 = with(journal_text(newer), "\"version\":2", "\"version\":3");
  std::string cut = journal_text(torn);
  // Without parts the text is the header line alone, so taking 30 bytes off its end leaves an
  // object that is never closed.
  cut.resize(cut.size() - 30);
  qv::testing::write_file(dir() / journal_file_name(old_format), v1);
  qv::testing::write_file(dir() / journal_file_name(undated), no_date);
  qv::testing::write_file(dir() / journal_file_name(newer), v3);
  qv::testing::write_file(dir() / journal_file_name(torn), cut);

  // The old version, the undated journal and the torn one are deleted and counted; version 3 is
  // not.
  EXPECT_EQ(run(prune_unreadable_journals(store)), 3u);
  EXPECT_EQ(names(), std::vector<std::string>{journal_file_name(newer)});
  EXPECT_TRUE(aborts().empty()) << "the pass at start sends nothing";
  retire();
  // The copy's upload is at its destination; a torn header names nothing; the newer journal
  // stays with its upload for a newer program.
  std::vector<std::string> sent = aborts();
  // Sorted because the order of these aborts is not what this test is about.
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (std::vector<std::string>{"bkt/v1.bin", "dst/copied/undated.bin"}));
  auto open = [&](const std::string& bucket, const JournalHeader& h) {
    const std::vector<std::string> ids = open_uploads(bucket);
    return std::find(ids.begin(), ids.end(), *h.upload_id) != ids.end();
  };
  EXPECT_FALSE(open("bkt", old_format));
  EXPECT_FALSE(open("dst", undated));
  // No id could be read from the torn header, so its upload stays open although its journal has
  // been deleted.
  EXPECT_TRUE(open("bkt", torn));
  EXPECT_TRUE(open("bkt", newer));
  retire();
  EXPECT_EQ(aborts().size(), 2u) << "each is tried once";
}

}  // namespace
}  // namespace qv::transfer::jtest
