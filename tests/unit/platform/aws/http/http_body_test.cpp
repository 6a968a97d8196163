/*
 * Checks how the client carries bodies in both directions: file ranges and streamed sources going
 * out, sinks and buffered error text coming back. A test starts a LoopbackServer, builds a request
 * with get(), sets its body or sink where it needs one, and judges the result of send(). Payloads
 * are computed from byte offsets by pattern() and pattern_byte(), so a piece that is shifted, lost
 * or repeated shows up as a mismatch. What server handlers record is read under the same mutex
 * they write it with.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "http_test_support.h"
#include "platform/aws/http/http_file_body.h"

namespace qv::aws::http::test {
namespace {

class TempFile {
 public:
  // Keep one instance alive at a time per process: the name varies only with the process id, so a
  // second would overwrite the first and either destructor would remove the shared path.
  explicit TempFile(const std::string& content) {
    path_ = std::filesystem::temp_directory_path() / ("qv_http_body_" + std::to_string(::getpid()) + ".bin");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before any reader opens it.
    std::ofstream(path_, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  ~TempFile() { std::filesystem::remove(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST_F(HttpTest, UploadsExactBytesFromFileRanges) {
  constexpr std::uint64_t kFile = 5 * 1024 * 1024 + 3;
  TempFile file(pattern(0, kFile));
  std::mutex mu;
  std::vector<std::string> bodies;
  LoopbackServer server(answer_each([&](const ReceivedRequest& r) {
    std::lock_guard lock(mu);
    bodies.push_back(r.body);
    return http_response(200, "");
  }));

  struct Range {
    std::uint64_t offset, length;
  };
  // The whole file, an odd-sized piece from inside it, the last byte alone, and nothing at all.
  // The empty range must still reach the server as a PUT, because the number of recorded bodies is
  // compared below.
  const std::vector<Range> ranges = {{0, kFile}, {1000, 2 * 1024 * 1024 + 17}, {kFile - 1, 1}, {4096, 0}};
  for (const auto& range : ranges) {
    auto body = file_range_body(file.path(), range.offset, range.length);
    ASSERT_TRUE(body);
    HttpRequest r = get(server.url("/part"));
    r.method = "PUT";
    r.body = std::move(*body);
    auto res = send(std::move(r));
    ASSERT_TRUE(res) << describe(res);
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(bodies.size(), ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(bodies[i].size(), ranges[i].length);
    EXPECT_TRUE(bodies[i] == pattern(ranges[i].offset, ranges[i].length)) << "range " << i;
  }
  // Reuse across four uploads also shows that each body ended where its length said; a byte too
  // many or too few would upset the next request.
  EXPECT_EQ(server.accepted(), 1);

  // A range past the end of the file is refused up front.
  EXPECT_FALSE(file_range_body(file.path(), kFile - 10, 11));
  EXPECT_FALSE(file_range_body(file.path().string() + ".missing", 0, 1));
}

TEST_F(HttpTest, FailingBodySourceStopsTheUpload) {
  LoopbackServer server(answer_each([](const ReceivedRequest&) { return http_response(200, ""); }));
  struct Case {
    const char* name;
    std::function<std::expected<std::size_t, std::error_code>(std::uint64_t sent, std::span<std::byte>)> read;
  };
  // Both sources deliver up to 1000 bytes a call until 100000 are out, far short of the 1048576
  // declared, so the failure falls in the middle of the upload. One returns an error there, the
  // other a count of zero.
  const std::vector<Case> cases = {
      {"read error", [](std::uint64_t sent, std::span<std::byte> d) -> std::expected<std::size_t, std::error_code> {
         if (sent >= 100000) return std::unexpected(std::make_error_code(std::errc::io_error));
         return std::min<std::size_t>(d.size(), 1000);
       }},
      {"ends early", [](std::uint64_t sent, std::span<std::byte> d) -> std::expected<std::size_t, std::error_code> {
         return sent >= 100000 ? 0 : std::min<std::size_t>(d.size(), 1000);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is shared with the read function, which moves away with the request, and starts at
    // zero for each case.
    auto sent = std::make_shared<std::uint64_t>(0);
    StreamBody body;
    body.length = 1 << 20;
    body.read = [sent, read = c.read](std::span<std::byte> d) {
      auto n = read(*sent, d);
      if (n) *sent += *n;
      return n;
    };
    HttpRequest r = get(server.url("/up"));
    r.method = "PUT";
    r.body = std::move(body);
    auto res = send(std::move(r));
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().failure, HttpFailure::dispatch) << describe(res);
    EXPECT_EQ(res.error().connector_kind, ConnectorErrorKind::user);
    EXPECT_EQ(res.error().reason, HttpErrorReason::body_source_failed);
  }
}

TEST_F(HttpTest, StreamsALargeDownloadToTheSinkWithoutBuffering) {
  constexpr std::uint64_t kSize = 64ull * 1024 * 1024;
  LoopbackServer server(serve_pattern(kSize));
  std::uint64_t received = 0;
  std::size_t largest_chunk = 0;
  bool matches = true;
  HttpRequest r = get(server.url("/big"));
  r.sink = [&](std::span<const std::byte> chunk) {
    largest_chunk = std::max(largest_chunk, chunk.size());
    // After a mismatch the short circuit also stops received from advancing, so the size check
    // normally fails together with this one.
    for (std::byte b : chunk) matches = matches && static_cast<char>(b) == pattern_byte(received++);
    return true;
  };
  auto res = send(std::move(r));
  ASSERT_TRUE(res) << describe(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->body.has_value());
  EXPECT_EQ(received, kSize);
  EXPECT_TRUE(matches);
  EXPECT_LE(largest_chunk, client().options().receive_buffer_size);
}

TEST_F(HttpTest, SinkAbortStopsTheDownloadAndDropsTheConnection) {
  LoopbackServer server(serve_pattern(32ull * 1024 * 1024));
  HttpRequest r = get(server.url("/big"));
  std::uint64_t received = 0;
  r.sink = [&](std::span<const std::byte> chunk) {
    received += chunk.size();
    return false;
  };
  auto res = send(std::move(r));
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().failure, HttpFailure::dispatch) << describe(res);
  EXPECT_EQ(res.error().connector_kind, ConnectorErrorKind::user);
  EXPECT_EQ(res.error().reason, HttpErrorReason::body_sink_aborted);
  // The head had arrived before the sink refused, so the error still carries its status.
  ASSERT_TRUE(res.error().partial);
  EXPECT_EQ(res.error().partial->status, 200);
  EXPECT_GT(received, 0u);
  EXPECT_EQ(client().active_requests(), 0u);

  // The half-read connection is not reused.
  HttpRequest again = get(server.url("/big"));
  again.sink = [](std::span<const std::byte>) { return true; };
  auto next = send(std::move(again));
  ASSERT_TRUE(next) << describe(next);
  EXPECT_EQ(server.accepted(), 2);
}

TEST_F(HttpTest, ErrorStatusBodyIsBufferedEvenWithASink) {
  const std::string xml = "<Error><Code>NoSuchKey</Code></Error>";
  LoopbackServer server(answer_each([&](const ReceivedRequest&) {
    return http_response(404, xml, "Content-Type: application/xml\r\n");
  }));
  bool sink_called = false;
  HttpRequest r = get(server.url("/missing"));
  r.sink = [&](std::span<const std::byte>) {
    sink_called = true;
    return true;
  };
  auto res = send(std::move(r));
  ASSERT_TRUE(res) << describe(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, xml);
  EXPECT_FALSE(sink_called);
}

}  // namespace
}  // namespace qv::aws::http::test
