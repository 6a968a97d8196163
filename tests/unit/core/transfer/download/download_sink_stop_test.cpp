// A body sink that stops a GetObject ends the request there and then, also while the server
// holds the rest of the body back, and the client goes on serving the next requests.
#include <thread>

#include "download_test_support.h"
#include "platform/aws/http/http_response_sink.h"

namespace qv::transfer::dltest {
namespace {

enum class SinkStopWhen { AtTheHead, AtTheFirstChunk, AtAHeldChunk };

// Stops the answer at the chosen point. A held chunk is resumed from another thread, as the
// download sink does once its file write is done, and refused when it is offered again.
class SinkStopper final : public aws::http::ResponseSink {
 public:
  explicit SinkStopper(SinkStopWhen when) : when_(when) {}
  std::expected<void, std::string> begin(const aws::http::HttpResponse&) override {
    if (when_ == SinkStopWhen::AtTheHead) return std::unexpected("not this answer");
    return {};
  }
  Take write(std::span<const std::byte>, std::function<void()> resume) override {
    if (when_ == SinkStopWhen::AtAHeldChunk && !held_) {
      held_ = true;
      std::thread(std::move(resume)).detach();
      return Take::busy;
    }
    return Take::failed;
  }

 private:
  SinkStopWhen when_;
  bool held_ = false;
};

struct SinkStopCase {
  std::string label;
  SinkStopWhen when;
  std::string message;  // part of the failure's text
};

class DownloadSinkStopTest : public DownloadFakeTest {};

TEST_F(DownloadSinkStopTest, AStoppedBodyEndsItsRequestAtOnceAndTheClientGoesOn) {
  const std::string body = pattern(4 << 20, 21);
  put("held", body);
  const SinkStopCase cases[] = {
      {"refused at the head", SinkStopWhen::AtTheHead, "refused"},
      {"stopped at the first chunk", SinkStopWhen::AtTheFirstChunk, "sink stopped"},
      {"stopped at a chunk it held", SinkStopWhen::AtAHeldChunk, "sink stopped"},
  };
  for (const SinkStopCase& c : cases) {
    SCOPED_TRACE(c.label);
    fake().control("DELETE", "faults");
    // The server sends a little, then holds the rest back far longer than any limit of the
    // client: only the sink can end this request before a time-out does.
    fault({{"operation", "GetObject"}, {"key", "held"}, {"action", "stall"}, {"after_bytes", 30000},
           {"seconds", 3600}, {"then", "drop"}});
    aws::s3::GetObjectRequest stopped;
    stopped.bucket = "dl";
    stopped.key = "held";
    stopped.response_sink = std::make_shared<SinkStopper>(c.when);
    stopped.send_once = true;
    auto got = run(aws::s3::get_object(*client_, std::move(stopped)));
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().connector_kind, aws::http::ConnectorErrorKind::timeout) << got.error().message;
    EXPECT_NE(got.error().message.find(c.message), std::string::npos) << got.error().message;
    EXPECT_EQ(http_->active_requests(), 0u);

    // The same client answers the next requests, the whole body included.
    fake().control("DELETE", "faults");
    auto info = run(aws::s3::head_object(*client_, aws::s3::HeadObjectRequest{"dl", "held"}));
    ASSERT_TRUE(info.has_value()) << info.error().message;
    EXPECT_EQ(info->size, body.size());
    std::string whole;
    aws::s3::GetObjectRequest again;
    again.bucket = "dl";
    again.key = "held";
    again.response_sink = aws::http::function_sink([&whole](std::span<const std::byte> chunk) {
      whole.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return true;
    });
    auto full = run(aws::s3::get_object(*client_, std::move(again)));
    ASSERT_TRUE(full.has_value()) << full.error().message;
    EXPECT_TRUE(whole == body);
  }
}

}  // namespace
}  // namespace qv::transfer::dltest
