// Response sinks: the head before the body, refusals, pauses, and the file sink.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/async/blocking_pool.h"
#include "base/async/blocking_pool_service.h"
#include "http_test_support.h"
#include "platform/aws/http/http_checked_sink.h"
#include "platform/aws/http/http_file_sink.h"

namespace qv::aws::http::test {
namespace {

// Each test works on one scratch file whose name holds the process id, so test processes running
// side by side do not overwrite each other's file. Tests in one process share the name, and fill()
// truncates whatever the last one left.
class SinkTest : public HttpTest {
 protected:
  SinkTest() {
    async::attach_blocking_pool(io_.get_executor(), pool_);
    path_ = std::filesystem::temp_directory_path() / ("qv_http_sink_" + std::to_string(::getpid()) + ".bin");
  }
  ~SinkTest() override { std::filesystem::remove(path_); }

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before a sink opens it.
  void fill(std::uint64_t size, char c) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << std::string(size, c);
  }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // ASSERT macros need a void function, so a failed open is recorded here without stopping the
  // test and the caller gets null.
  std::shared_ptr<FileSink> file(FileSinkOptions o) {
    auto s = FileSink::open(path_, o, io_.get_executor());
    EXPECT_TRUE(s.has_value());
    return s ? *s : nullptr;
  }

  async::BlockingPool pool_{2};
  std::filesystem::path path_;
};

TEST_F(SinkTest, FileSinkWritesTheBodyAtItsOffset) {
  // Neither number is round: the server sends six full 1 MiB pieces and then 5 bytes, and 4093 is
  // three bytes short of a 4096 boundary. The file starts with 4093 + 6291461 + 100 filler bytes,
  // so a write before or after the body's range would show.
  constexpr std::uint64_t kSize = 6 * 1024 * 1024 + 5;
  constexpr std::uint64_t kOffset = 4093;
  LoopbackServer server(serve_pattern(kSize));
  fill(kOffset + kSize + 100, 'x');
  auto sink = file({kOffset, kSize});
  HttpRequest r = get(server.url("/object"));
  r.response_sink = sink;
  auto res = send(std::move(r));
  ASSERT_TRUE(res) << describe(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(sink->bytes_written(), kSize);
  const auto got = contents();
  ASSERT_EQ(got.size(), kOffset + kSize + 100);
  EXPECT_EQ(got.substr(0, kOffset), std::string(kOffset, 'x'));
  // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of pattern bytes.
  EXPECT_TRUE(got.substr(kOffset, kSize) == pattern(0, kSize));
  EXPECT_EQ(got.substr(kOffset + kSize), std::string(100, 'x'));
}

TEST_F(SinkTest, ARefusedHeadOrAnOverlongBodyWritesNothingBeyondWhatIsAllowed) {
  struct Case {
    const char* name;
    HeadCheck check;
    std::uint64_t max_bytes;
    HttpErrorReason reason;
    std::uint64_t written;
  };
  // The server answers 200 with ETag "got" and 200000 bytes in each case. The first two checks
  // refuse that head; the third accepts it, but the body exceeds the sink's limit of 1000, and
  // even the bytes under the limit are expected to stay unwritten.
  const std::vector<Case> cases = {
      {"refused status", [](const HttpResponse& h) -> std::expected<void, std::string> {
         if (h.status != 206) return std::unexpected("not a range");
         return {};
       }, 1 << 20, HttpErrorReason::response_refused, 0},
      {"refused header", [](const HttpResponse& h) -> std::expected<void, std::string> {
         // A missing header gives an empty optional, which also differs from the wanted value and
         // is refused. The quotes are part of the ETag.
         if (h.headers.get("etag") != std::optional<std::string_view>("\"want\"")) return std::unexpected("other ETag");
         return {};
       }, 1 << 20, HttpErrorReason::response_refused, 0},
      {"longer than allowed", [](const HttpResponse&) -> std::expected<void, std::string> { return {}; }, 1000,
       HttpErrorReason::body_sink_aborted, 0},
  };
  LoopbackServer server(serve_pattern(200000, "ETag: \"got\"\r\n"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Refilled for each case and longer than the 200000-byte body, so both a stray write and a
    // truncation would change the contents.
    fill(300000, 'x');
    auto sink = file({0, c.max_bytes});
    HttpRequest r = get(server.url("/object"));
    r.response_sink = checked_sink(sink, c.check);
    auto res = send(std::move(r));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().reason, c.reason) << describe(res);
    EXPECT_EQ(res.error().failure,
              c.reason == HttpErrorReason::response_refused ? HttpFailure::response : HttpFailure::dispatch);
    EXPECT_EQ(sink->bytes_written(), c.written);
    EXPECT_EQ(contents(), std::string(300000, 'x'));
  }
}

// Busy on every other chunk, resumed later from another thread.
class SlowSink final : public ResponseSink {
 public:
  std::expected<void, std::string> begin(const HttpResponse& head) override {
    heads.push_back(head.status);
    return {};
  }
  // Calls 2, 4, 6 and so on return busy without keeping the chunk. The final body comparison
  // therefore holds only if the refused bytes are offered again after resume().
  Take write(std::span<const std::byte> chunk, std::function<void()> resume) override {
    if (++calls % 2 == 0) {
      ++pauses;
      // The wait runs on its own thread because sleeping here would block the caller of write();
      // it also makes resume() arrive from a foreign thread.
      threads.emplace_back([resume = std::move(resume)] {
        std::this_thread::sleep_for(2ms);
        resume();
      });
      return Take::busy;
    }
    body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    return Take::taken;
  }
  ~SlowSink() override {
    // Destroying a joinable std::thread terminates the process, so each resumer is joined first.
    for (auto& t : threads) t.join();
  }
  std::vector<int> heads;
  std::string body;
  int calls = 0;
  int pauses = 0;
  std::vector<std::thread> threads;
};

TEST_F(SinkTest, ABusySinkPausesTheTransferUntilItResumesIt) {
  constexpr std::uint64_t kSize = 3 * 1024 * 1024;
  LoopbackServer server(serve_pattern(kSize));
  auto sink = std::make_shared<SlowSink>();
  HttpRequest r = get(server.url("/object"));
  r.response_sink = sink;
  auto res = send(std::move(r));
  ASSERT_TRUE(res) << describe(res);
  EXPECT_EQ(sink->heads, std::vector<int>{200});
  // Requires at least three pauses, so the test cannot pass on a transfer that was hardly
  // interrupted.
  EXPECT_GT(sink->pauses, 2);
  EXPECT_TRUE(sink->body == pattern(0, kSize)) << sink->body.size() << " bytes";
}

}  // namespace
}  // namespace qv::aws::http::test
