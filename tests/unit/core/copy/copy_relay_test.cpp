// Copies through this computer between two S3 fakes with different keys: whole and in parts,
// and the progress of attempts that failed half-way taken back.
#include "copy_test_support.h"
#include "core/copy/copy_relay.h"
#include "core/copy/copy_verify.h"
#include "core/transfer/checksums/checksum.h"

#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace qv::transfer::copy_test {
namespace {

using nlohmann::json;

// Runs the copy engine with the source in one S3 fake and the destination in another that knows
// other keys, so the bytes have to pass through this process. relay_job seeds the source, takes
// its head and points the destination at the far fake; a journal is opened from that job and copy
// runs it. The tests then read the request logs of both fakes, the bytes that arrived and the
// progress count. Both fakes live for the whole suite and are reset between tests. The last test
// needs no copy and checks the CRC32 arithmetic alone.
constexpr const char* kRelayFarConfig =
    R"({"region": "us-east-1", "min_part_size": 1024,
        "keys": [{"access_key": "AKIDRELAYFAR", "secret_key": "far-secret", "account": "444455556666"}],
        "buckets": [{"name": "far"}]})";
// With 1024-byte relay parts a 900-byte body goes whole and a 2500-byte body goes in three parts,
// which keeps the test bodies small.
constexpr CopyLimits kRelayLimits{5368709120ull, 64ull << 20, 1000, 1024};

class RelayCopyTest : public CopyPeerTest {
 protected:
  static void SetUpTestSuite() {
    CopyPeerTest::SetUpTestSuite();
    far_ = new browse::test::FakeS3(kRelayFarConfig);
  }
  // Takes down the far fake before the base suite's, the reverse of the order in which they were
  // started.
  static void TearDownTestSuite() {
    delete far_;
    far_ = nullptr;
    CopyPeerTest::TearDownTestSuite();
  }
  // The far fake outlives a single test, so it is reset here as the base does for its own;
  // otherwise requests logged by an earlier test would be counted again.
  void SetUp() override {
    CopyPeerTest::SetUp();
    ASSERT_TRUE(far_->ok()) << "the second S3 fake did not start";
    far_->reset();
    far_client_ = s3::S3ClientHandle{
        "acct-far", "us-east-1",
        std::make_shared<const aws::AwsClient>(make_client(far_->url(), aws::Credentials("AKIDRELAYFAR",
                                                                                         "far-secret")))};
  }
  // Seeding has to come first, because job_for and the checksum line both send a HEAD for the
  // object. The etag and size in the job are therefore those of this body, and a later seed to the
  // same key makes them stale.
  CopyJob relay_job(const std::string& key, const std::string& body) {
    seed("src", key, body);
    auto job = job_for(key, "in/" + key);
    job.destination_client = far_client_;
    job.destination_bucket = "far";
    job.route = TransferRoute::ViaThisComputer;
    // More than a relay uses, so the cap of two is what limits it.
    job.parts_in_flight = 8;
    job.head.checksum = std::pair{*head("src", key)->checksums.crc32, ChecksumKind::CRC32};
    return job;
  }
  // header_for leaves the part size unset; a relay journal has to carry the size its parts are cut
  // to.
  JournalHeader relay_header(const CopyJob& job) {
    auto h = header_for(job);
    h.part_size = kRelayLimits.relay_part_size;
    return h;
  }
  // Reads with the far client, so the GET lands in the far fake's log and does not disturb counts
  // taken from the source fake. A failed read gives nullopt, which the tests use as proof that
  // nothing was written.
  std::optional<std::string> far_bytes(const std::string& key) {
    aws::s3::GetObjectRequest get;
    get.bucket = "far";
    get.key = key;
    auto got = run(aws::s3::get_object(*far_client_.client, std::move(get)));
    if (!got || !got->body) return std::nullopt;
    return *got->body;
  }
  // Fills the body with a fixed pattern starting 3, 200, 141. As 197 is odd, all 256 byte values
  // occur before it repeats, so binary data is covered as well.
  static std::string relay_body(std::size_t n) {
    std::string b(n, '\0');
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<char>((i * 197 + 3) & 0xff);
    return b;
  }
  static browse::test::FakeS3* far_;
  s3::S3ClientHandle far_client_;
};
browse::test::FakeS3* RelayCopyTest::far_ = nullptr;

TEST_F(RelayCopyTest, ASmallObjectIsReadWholeAndPutWithItsCrc32) {
  const std::string body = relay_body(900);
  auto job = relay_job("small", body);
  auto journal = open_journal(relay_header(job));
  auto out = copy(job, journal, kRelayLimits);
  ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error().error);
  EXPECT_EQ(*out.result, verification_of(ChecksumKind::CRC32));
  EXPECT_EQ(out.bytes_done, body.size());
  EXPECT_EQ(far_bytes(job.destination_key), body);
  // The two sides have different keys and endpoints, so a server-side copy must not even be tried.
  EXPECT_TRUE(fake_->requests("CopyObject").empty());
  auto gets = fake_->requests("GetObject");
  ASSERT_EQ(gets.size(), 1u);
  // The read is tied to the planned etag, so a source replaced in between fails instead of being
  // copied unnoticed.
  EXPECT_EQ(gets[0]["headers"].value("if-match", ""), *job.head.etag);
  EXPECT_FALSE(gets[0]["headers"].contains("range"));
  auto puts = far_->requests("PutObject");
  ASSERT_EQ(puts.size(), 1u);
  // The job does not ask to overwrite, so the write is conditional on the key being free.
  EXPECT_EQ(puts[0]["headers"].value("if-none-match", ""), "*");
  // The source's own checksum goes along with the PUT, which lets the destination check the bytes
  // it received.
  EXPECT_EQ(puts[0]["headers"].value("x-amz-checksum-crc32", ""), job.head.checksum->first);
}

// The cut and the refused attempt are both retried inside one copy call, so the result must look
// the same as in the clean case: same bytes, same count, same number of journal parts.
TEST_F(RelayCopyTest, ALargerObjectGoesInPartsAndCountsEachByteOnceDespiteFailedAttempts) {
  struct Case {
    const char* name;
    std::function<void()> faults;
  };
  const Case cases[] = {
      {"clean", [] {}},
      {"source-body-cut",
       [] {
         // Matching on the range confines the fault to the second part. Progress from the cut
         // attempt has to be taken back before the retry, or the final count would exceed 2500.
         fake_->fault({{"operation", "GetObject"},
                       {"request_headers", {{"range", "bytes=1024-2047"}}},
                       {"action", "truncate"},
                       {"bytes", 500}});
       }},
      {"upload-part-refused-once",
       [] { far_->fault({{"operation", "UploadPart"}, {"action", "error"}, {"status", 503}, {"code", "SlowDown"}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting comes before seeding and before the faults are set, so the log read below holds
    // this case's requests alone.
    fake_->reset();
    far_->reset();
    const std::string body = relay_body(2500);
    auto job = relay_job(std::string("parts-") + c.name, body);
    c.faults();
    auto journal = open_journal(relay_header(job));
    auto out = copy(job, journal, kRelayLimits);
    ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error().error);
    EXPECT_EQ(*out.result, verification_of(ChecksumKind::CRC32));
    EXPECT_EQ(out.bytes_done, body.size());
    EXPECT_EQ(far_bytes(job.destination_key), body);
    // A set, because a retried part asks for the same range twice.
    std::set<std::string> ranges;
    for (const auto& g : fake_->requests("GetObject")) ranges.insert(g["headers"].value("range", ""));
    // 2500 bytes split into 1024, 1024 and 452; range ends are inclusive, hence 2499.
    EXPECT_EQ(ranges, (std::set<std::string>{"bytes=0-1023", "bytes=1024-2047", "bytes=2048-2499"}));
    EXPECT_EQ(journal.parts.size(), 3u);
  }
}

TEST_F(RelayCopyTest, ASourceReplacedBeforeItIsReadAbandonsTheCopy) {
  // 900 bytes takes the whole-object path and 2500 the path in parts; both have to notice the
  // change.
  const std::pair<const char*, std::size_t> cases[] = {{"whole", 900}, {"parts", 2500}};
  for (const auto& [name, size] : cases) {
    SCOPED_TRACE(name);
    auto job = relay_job(std::string("replaced-") + name, relay_body(size));
    // Replaces the object after the job recorded its etag, so the conditional read no longer
    // matches.
    seed("src", job.source_key, "a newer version");
    auto journal = open_journal(relay_header(job));
    auto out = copy(job, journal, kRelayLimits);
    ASSERT_FALSE(out.result.has_value());
    const CoreError& e = out.result.error().error;
    EXPECT_EQ(e.kind(), CoreErrorKind::Conflict) << core_error_display(e);
    ASSERT_NE(e.get_if<errors::Conflict>(), nullptr);
    EXPECT_EQ(e.get_if<errors::Conflict>()->target, "src/" + job.source_key);
    // Abandoning must leave no progress behind, and the next line shows that no object appeared
    // either.
    EXPECT_EQ(out.bytes_done, 0u);
    EXPECT_FALSE(far_bytes(job.destination_key).has_value());
  }
}

// Relayed parts sit in memory between their read and their write, so a relay holds two at most
// whatever the plan allows; server-side parts run as many as the plan allows.
TEST_F(RelayCopyTest, PartsInFlightAreTwoForARelayAndThePlansForAServerSideCopy) {
  struct Case {
    const char* name;
    TransferRoute route;
    std::uint64_t in_flight;
    const char* stalled;  // the request each part task waits in
    int expected;
  };
  const Case cases[] = {
      {"relay asked for eight", TransferRoute::ViaThisComputer, 8, "GetObject", 2},
      {"server-side asked for three", TransferRoute::ServerSide, 3, "UploadPartCopy", 3},
  };
  // A body of 5 * 1024 bytes makes five 1024-byte parts on either route, more than the expected
  // number in flight, so a missing cap would show.
  constexpr CopyLimits kFlightLimits{1000, 1024, 1000, 1024};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->reset();
    far_->reset();
    auto job = relay_job(std::string("flight-") + (c.route == TransferRoute::ServerSide ? "side" : "relay"),
                         relay_body(5 * 1024));
    job.route = c.route;
    job.parts_in_flight = c.in_flight;
    // The server-side route needs both buckets behind one client, so the destination moves back to
    // the first fake. This has to precede opening the journal, whose header copies the destination
    // from the job.
    if (c.route == TransferRoute::ServerSide) {
      job.destination_client = client_;
      job.destination_bucket = "dst";
    }
    auto journal = open_journal(relay_header(job));
    // Holds a matching request for a second before answering; five times covers all five parts.
    fake_->fault({{"operation", c.stalled}, {"action", "stall"}, {"seconds", 1}, {"then", "answer"}, {"times", 5}});
    // The copy blocks until it ends, so it runs on its own thread while this one watches the
    // stalled requests.
    auto running = std::async(std::launch::async, [&] { return copy(job, journal, kFlightLimits); });
    // Asks the fake how many requests its first rule has matched; 0 when no rule is set.
    auto seen = [] {
      auto rules = fake_->control("GET", "faults")["rules"];
      return rules.empty() ? 0 : rules[0].value("seen", 0);
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen() < c.expected && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Waits on after the expected count is reached, so that one request too many has time to show
    // up. The wait must stay well under the one-second stall, since answered parts let the next
    // ones start and the count would rise rightfully.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(seen(), c.expected);
    // Joins the copy before the journal is read, as the other thread writes to it until then.
    auto out = running.get();
    ASSERT_TRUE(out.result.has_value()) << core_error_display(out.result.error().error);
    EXPECT_EQ(journal.parts.size(), 5u);
  }
}

TEST_F(RelayCopyTest, PartChecksumsCombineIntoTheWholeObjectsCrc32) {
  const std::string a = relay_body(1024), b = relay_body(300);
  auto text = [](std::string_view bytes) {
    ChecksumState st(ChecksumKind::CRC32);
    checksum_update(st, bytes);
    return checksum_finish(std::move(st));
  };
  ChecksumState whole(ChecksumKind::CRC32);
  checksum_update(whole, a + b);
  const std::string whole_text = checksum_finish(std::move(whole));
  // The parts are listed second first, so the combination must go by part number and not by
  // position.
  const std::vector<JournalPart> parts{{2, 300, std::nullopt, text(b)}, {1, 1024, std::nullopt, text(a)}};
  // The 2 is the number of parts the object must have; a list lacking one of them gives no value.
  auto combined = combine_part_crc32(parts, 2);
  ASSERT_TRUE(combined.has_value());
  // The checksum text is base64 of the four CRC bytes, most significant first, so the combined
  // number is laid out that way before comparing.
  const std::array<std::uint8_t, 4> be{static_cast<std::uint8_t>(*combined >> 24),
                                       static_cast<std::uint8_t>(*combined >> 16),
                                       static_cast<std::uint8_t>(*combined >> 8), static_cast<std::uint8_t>(*combined)};
  EXPECT_EQ(aws::base64(std::span<const std::uint8_t>(be)), whole_text);
  // Without a usable checksum for both parts there must be no value at all, as a partial one would
  // look like a mismatch. Eight base64 characters without padding decode to six bytes, not the
  // four of a CRC32.
  const std::pair<const char*, std::vector<JournalPart>> absent[] = {
      {"missing-part", {{1, 1024, std::nullopt, text(a)}}},
      {"no-checksum", {{1, 1024, std::nullopt, text(a)}, {2, 300, std::nullopt, std::nullopt}}},
      {"not-four-bytes", {{1, 1024, std::nullopt, text(a)}, {2, 300, std::nullopt, "AAAAAAAA"}}},
  };
  for (const auto& [name, p] : absent) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(combine_part_crc32(p, 2).has_value());
  }
}

}  // namespace
}  // namespace qv::transfer::copy_test
