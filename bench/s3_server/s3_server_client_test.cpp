// Our own S3 client against the benchmark server: PUT with CRC32, streamed PUT, ranged GET,
// and the same requests when every answer is held back as over a slow network.
#include <zlib.h>

#include <chrono>
#include <cstring>

#include "platform/crypto/crypto.h"
#include "platform/aws/s3/s3_object.h"
#include "s3_test_support.h"

namespace qv::aws::test {
namespace {

using namespace qv::aws::s3;

// Runs the S3 client against a benchmark server in a separate process and compares what comes back
// with bytes computed here. Each suite starts one server and keeps it for its tests, while each
// test gets a fresh client built from the first line the server printed. Objects put by one test
// stay on the server for the next, so the tests write to different keys. The size, 3,146,061
// bytes, is no multiple of 1 MiB, so the generated object ends in a partial block.
constexpr std::uint64_t kBig = (3 << 20) + 333;

// The server's content of a key: the SHA-256 chain of the key, repeating every MiB.
std::string generated(const std::string& seed, std::uint64_t size, std::uint64_t from = 0) {
  std::string block;
  auto h = sha256(seed);
  while (block.size() < (1u << 20)) {
    // The seed's own hash is not part of the content: the first 32 bytes are the hash of that
    // hash. 32,768 digests fill the block to exactly 1 MiB.
    h = sha256(std::string_view(reinterpret_cast<const char*>(h.data()), h.size()));
    block.append(reinterpret_cast<const char*>(h.data()), h.size());
  }
  // A smaller size only cuts the tail off, so a prefix is the same for every object size. With
  // size 0 the block is empty, but the loop below then never reaches the modulo.
  block.resize(std::min<std::uint64_t>(size, 1u << 20));
  std::string out;
  for (std::uint64_t i = from; i < size; ++i) out += block[i % block.size()];
  return out;
}

std::string crc32_b64(const std::string& data) {
  auto c = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  // S3 carries the CRC as base64 of its bytes, high byte first: 0x01020304 becomes 01 02 03 04 and
  // then AQIDBA==.
  std::uint8_t be[4] = {static_cast<std::uint8_t>(c >> 24), static_cast<std::uint8_t>(c >> 16),
                        static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
  return base64(be);
}

class BenchServerClientTest : public RequestTest {
 protected:
  static void SetUpTestSuite() {
    // Port 0 lets the system pick a free port, which is why the client can be built only after the
    // server has started.
    server_ = new PeerProcess({QV_BENCH_S3_SERVER, "--port", "0", "--threads", "2", "--bucket", "up", "--object",
                               "gen/big=" + std::to_string(kBig)});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so no test goes on without a server.
    ASSERT_TRUE(server_->ok()) << "the benchmark server did not start";
    client_.emplace(make_client(server_->first_line(), {"AKIDBENCH", "bench-secret"}));
  }
  static PeerProcess* server_;
  std::optional<AwsClient> client_;
};
PeerProcess* BenchServerClientTest::server_ = nullptr;

TEST_F(BenchServerClientTest, PutWithCrc32IsCheckedAndEchoed) {
  const std::string data = generated("small", 4096);
  PutObjectRequest put{"up", "small"};
  put.body = data;
  put.checksums.crc32 = crc32_b64(data);
  auto ok = run(put_object(*client_, put));
  ASSERT_TRUE(ok.has_value()) << describe(ok.error());
  EXPECT_EQ(ok->checksums.crc32, crc32_b64(data));
  EXPECT_FALSE(ok->etag.empty());

  put.key = "bad";
  // The body is unchanged but the checksum belongs to data one byte longer, so the two cannot
  // match.
  put.checksums.crc32 = crc32_b64(data + "x");
  auto bad = run(put_object(*client_, put));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "BadDigest");
  EXPECT_EQ(bad.error().response->status, 400);

  // A refused PUT must store nothing. The key differs from the first PUT's, so that object cannot
  // be found in its place.
  auto missing = run(get_object(*client_, {"up", "bad"}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "NoSuchKey");
}

TEST_F(BenchServerClientTest, StreamedPutReadsBackWithItsChecksum) {
  const std::uint64_t size = (6 << 20) + 17;
  auto data = std::make_shared<std::string>(generated("streamed", size));
  // The offset is shared by both callbacks below, so that rewind moves the position read continues
  // from. At the end of the data read returns 0.
  auto sent = std::make_shared<std::size_t>(0);
  http::StreamBody body;
  body.length = size;
  body.read = [data, sent](std::span<std::byte> dest) -> std::expected<std::size_t, std::error_code> {
    auto n = std::min(dest.size(), data->size() - *sent);
    std::memcpy(dest.data(), data->data() + *sent, n);
    *sent += n;
    return n;
  };
  body.rewind = [sent] {
    *sent = 0;
    return true;
  };
  PutObjectRequest put{"up", "streamed"};
  put.body = std::move(body);
  put.checksums.crc32 = crc32_b64(*data);
  auto ok = run(put_object(*client_, put));
  ASSERT_TRUE(ok.has_value()) << describe(ok.error());

  GetObjectRequest get{"up", "streamed"};
  get.checksum_mode = true;
  auto got = run(get_object(*client_, get));
  ASSERT_TRUE(got.has_value()) << describe(got.error());
  EXPECT_EQ(got->info.checksums.crc32, crc32_b64(*data));
  EXPECT_EQ(got->info.etag, ok->etag);
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 6 MiB.
  EXPECT_TRUE(got->body == *data);
}

TEST_F(BenchServerClientTest, RangedGetAcrossTheBlockSeam) {
  // Both ends are inclusive: offsets 1048569 to 1048584 are 16 bytes, 7 before the seam and 9 from
  // it on. The generator's end is exclusive, hence last + 1 below.
  const std::uint64_t first = (1 << 20) - 7, last = (1 << 20) + 8;
  GetObjectRequest get{"gen", "big"};
  get.range = "bytes=" + std::to_string(first) + "-" + std::to_string(last);
  auto got = run(get_object(*client_, get));
  ASSERT_TRUE(got.has_value()) << describe(got.error());
  EXPECT_EQ(got->info.meta.status, 206);
  EXPECT_EQ(got->content_range, "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                    std::to_string(kBig));
  EXPECT_EQ(got->body, generated("big", last + 1, first));

  // Offsets run from 0 to kBig - 1, so a range starting at kBig holds no byte at all.
  get.range = "bytes=" + std::to_string(kBig) + "-";
  auto beyond = run(get_object(*client_, get));
  ASSERT_FALSE(beyond.has_value());
  EXPECT_EQ(beyond.error().code, "InvalidRange");
}

class LatencyServerClientTest : public RequestTest {
 protected:
  static constexpr auto kLatency = std::chrono::milliseconds(150);
  static void SetUpTestSuite() {
    server_ = new PeerProcess({QV_BENCH_S3_SERVER, "--port", "0", "--threads", "1", "--latency-ms",
                               std::to_string(kLatency.count()), "--bucket", "up", "--object", "gen/big=100000"});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ok()) << "the benchmark server did not start";
    client_.emplace(make_client(server_->first_line(), {"AKIDBENCH", "bench-secret"}));
  }
  template <class T>
  T timed(asio::awaitable<T> task, std::chrono::steady_clock::duration& took) {
    // An asio awaitable does not start until it is run, so the clock is already going when the
    // request begins.
    const auto start = std::chrono::steady_clock::now();
    T out = run(std::move(task));
    took = std::chrono::steady_clock::now() - start;
    return out;
  }
  static PeerProcess* server_;
  std::optional<AwsClient> client_;
};
PeerProcess* LatencyServerClientTest::server_ = nullptr;

// Each request on the kept-alive connection waits, not only its first; only a lower bound is
// checked, which a busy machine cannot break.
TEST_F(LatencyServerClientTest, EveryRequestIsHeldBackAndAnsweredWhole) {
  const std::string data = generated("late", 4096);
  PutObjectRequest put{"up", "late"};
  put.body = data;
  put.checksums.crc32 = crc32_b64(data);
  std::chrono::steady_clock::duration took{};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto ok = timed(put_object(*client_, put), took);
    ASSERT_TRUE(ok.has_value()) << describe(ok.error());
    EXPECT_EQ(ok->checksums.crc32, crc32_b64(data));
    EXPECT_GE(took, kLatency);

    auto head = timed(head_object(*client_, {"up", "late"}), took);
    ASSERT_TRUE(head.has_value()) << describe(head.error());
    EXPECT_EQ(head->size, 4096u);
    EXPECT_GE(took, kLatency);

    GetObjectRequest get{"gen", "big"};
    // These 90 bytes can be checked against a block cut to 100 bytes, although the server's object
    // has 100,000.
    get.range = "bytes=10-99";
    auto got = timed(get_object(*client_, get), took);
    ASSERT_TRUE(got.has_value()) << describe(got.error());
    EXPECT_EQ(got->body, generated("big", 100, 10));
    EXPECT_GE(took, kLatency);
  }
}

}  // namespace
}  // namespace qv::aws::test
