// The S3 fake on loopback, a runtime with a blocking pool, journals in a temporary folder and
// a clock whose waits return at once (running a hook first), for the download engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/async/blocking_pool.h"
#include "base/async/blocking_pool_service.h"
#include "base/async/clock.h"
#include "core/log/log.h"
#include "core/transfer/checksums/full_object_checksum.h"
#include "core/transfer/control/progress_state.h"
#include "core/transfer/control/transfer_control.h"
#include "core/transfer/download/download.h"
#include "core/transfer/download/download_body_sink.h"
#include "core/transfer/journal/journal_store.h"
#include "peer_process.h"
#include "platform/aws/s3/aws_request.h"
#include "platform/crypto/crypto.h"
#include "platform/aws/http/http_client.h"
#include "platform/aws/s3/s3_object.h"
#include "tests/support/test_support.h"

namespace qv::transfer::dltest {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits return at once; the hook runs before each one (between attempts of a request).
class HookClock final : public async::Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  WallTime wall_now() const override { return std::chrono::system_clock::now(); }
  asio::awaitable<std::expected<void, async::AsyncError>> sleep_until(Instant) override {
    ++sleeps;
    if (hook) hook();
    co_return std::expected<void, async::AsyncError>{};
  }
  std::function<void()> hook;
  int sleeps = 0;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Bytes that differ from range to range, so a range written at the wrong offset shows.
inline std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u ^ seed;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return s;
}

// How the bytes reach the file: straight from the transport's buffer (a quick file), or with
// every write counted as slow, so each range turns to batches on the pool after a few chunks
// and later ranges start in them.
struct WriteMode {
  std::string label;
  std::chrono::nanoseconds slow_write;
};
inline const WriteMode kWriteModes[] = {{"direct writes", kSlowDirectWrite},
                                        {"writes turning to batches", std::chrono::nanoseconds(0)}};

class FakeS3Peer {
 public:
  static FakeS3Peer& get() {
    static FakeS3Peer peer;
    return peer;
  }
  bool ok() const { return proc_.ok(); }
  std::string url() const { return proc_.first_line(); }
  nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body = {}) {
    auto text = aws::test::control_call(method, url() + "/__fake/" + path, body.is_null() ? "" : body.dump());
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text, nullptr, false);
  }

 private:
  FakeS3Peer()
      : proc_({aws::test::python_path(), aws::test::fakes_dir() + "/s3_fake.py", "--port", "0", "--config",
               R"({"region": "us-east-1",
                   "keys": [{"access_key": "AKIDDOWNLOAD", "secret_key": "dl-secret", "account": "111122223333"}],
                   "buckets": [{"name": "dl"}]})"}) {}
  aws::test::PeerProcess proc_;
};

struct ObjectFacts {
  std::string etag;
  std::optional<std::pair<std::string, ChecksumKind>> checksum;
};

class DownloadFakeTest : public ::testing::Test {
 protected:
  DownloadFakeTest() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    ::setenv("QV_LOG", "warn,quorvane_core=info", 0);
    ::setenv("NO_COLOR", "1", 0);
    log::init_logging();
    ::umask(022);
    async::attach_blocking_pool(io_.get_executor(), pool_);
    aws::http::HttpClientOptions o;
    o.allow_plain_http = true;
    o.connect_timeout = 7s;
    o.stall_timeout = 30s;
    auto c = aws::http::HttpClient::create(io_.get_executor(), o);
    EXPECT_TRUE(c.has_value());
    http_ = std::make_shared<aws::http::HttpClient>(std::move(*c));
    aws::AwsClientConfig cfg;
    cfg.endpoint.region = "us-east-1";
    cfg.endpoint.url = fake().url();
    cfg.endpoint.force_path_style = true;
    cfg.endpoint.allow_loopback_http = true;
    client_ = std::make_shared<const aws::AwsClient>(http_, cfg,
                                                     aws::static_credentials({"AKIDDOWNLOAD", "dl-secret"}));
    store_ = std::make_unique<JournalStore>(journals_.path());
  }
  ~DownloadFakeTest() override {
    client_.reset();
    http_.reset();
    io_.restart();
    io_.run();
  }
  void SetUp() override {
    ASSERT_TRUE(fake().ok()) << "the S3 fake did not start";
    fake().control("POST", "reset");
  }

  static FakeS3Peer& fake() { return FakeS3Peer::get(); }

  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> out;
    auto body = [&out](asio::awaitable<T> t) -> asio::awaitable<void> { out.emplace(co_await std::move(t)); };
    asio::co_spawn(io_, body(std::move(task)), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);
    });
    io_.restart();
    io_.run();
    return std::move(*out);
  }

  // Stores `body` at `key` (with a CRC32 unless told otherwise) and reads back what a
  // listing and HeadObject would give the queue.
  ObjectFacts put(const std::string& key, const std::string& body, bool crc32 = true) {
    return put_summed(key, body, crc32 ? std::optional<std::string>("CRC32") : std::nullopt);
  }
  // The same with a whole-object checksum of `algorithm` ("CRC32C", "SHA256", ...), or none.
  ObjectFacts put_summed(const std::string& key, const std::string& body, const std::optional<std::string>& algorithm) {
    nlohmann::json o = {{"bucket", "dl"}, {"key", key},
                        {"body_b64", aws::base64(std::span<const std::uint8_t>(
                                         reinterpret_cast<const std::uint8_t*>(body.data()), body.size()))}};
    if (algorithm) o["checksum_algorithm"] = *algorithm;
    auto answer = fake().control("POST", "s3/objects", o);
    ObjectFacts facts;
    facts.etag = answer.value("etag", "");
    aws::s3::HeadObjectRequest head{"dl", key};
    head.checksum_mode = true;
    auto info = run(aws::s3::head_object(*client_, head));
    EXPECT_TRUE(info.has_value());
    if (info && algorithm) facts.checksum = preferred_full_object_checksum(info->checksums, info->etag);
    return facts;
  }

  // Only the control API: safe to call from inside a running download (a clock hook).
  void replace_object(const std::string& key, const std::string& body) {
    fake().control("POST", "s3/objects",
                   {{"bucket", "dl"}, {"key", key}, {"checksum_algorithm", "CRC32"},
                    {"body_b64", aws::base64(std::span<const std::uint8_t>(
                                     reinterpret_cast<const std::uint8_t*>(body.data()), body.size()))}});
  }

  void fault(const nlohmann::json& rule) { fake().control("POST", "faults", rule); }

  // The Range headers of the logged GetObject requests, in order ("" for none).
  std::vector<std::string> get_ranges() {
    std::vector<std::string> out;
    const nlohmann::json log = fake().control("GET", "log");
    for (const auto& r : log["requests"]) {
      if (r.value("operation", "") != "GetObject") continue;
      out.push_back(r["headers"].value("range", ""));
    }
    return out;
  }
  std::vector<std::string> get_if_match() {
    std::vector<std::string> out;
    const nlohmann::json log = fake().control("GET", "log");
    for (const auto& r : log["requests"]) {
      if (r.value("operation", "") != "GetObject") continue;
      out.push_back(r["headers"].value("if-match", ""));
    }
    return out;
  }

  DownloadJob job_for(const std::string& key, std::uint64_t size, const fs::path& destination,
                      const ObjectFacts& facts, std::uint64_t range_size) {
    DownloadJob job;
    job.client = s3::S3ClientHandle{"acc-1", "us-east-1", client_};
    job.bucket = "dl";
    job.key = key;
    job.folder = folder_.path();
    job.destination = destination;
    job.expected_etag = facts.etag.empty() ? std::nullopt : std::optional(facts.etag);
    job.expected_checksum = facts.checksum;
    job.size = size;
    job.range_size = range_size;
    return job;
  }

  JournalHeader header_for(const DownloadJob& job) {
    JournalHeader h;
    h.direction = TransferDirection::Download;
    h.account_context_id = "acc-1";
    h.bucket = job.bucket;
    h.key = job.key;
    h.local_path = job.destination.native();
    h.total_bytes = job.size;
    h.part_size = plan_download_ranges(job.size, job.range_size).range_size;
    h.etag = job.expected_etag;
    h.created_at = 1;
    return h;
  }

  struct RunResult {
    std::expected<FinishedDownload, CoreError> result;
    std::uint64_t bytes_done = 0;
    std::vector<JournalPart> parts;
  };

  // One run as the queue makes it: open the journal, run, close it (kept for a later run).
  RunResult run_job(const DownloadJob& job) {
    auto journal = run(open_transfer_journal(header_for(job), *store_));
    EXPECT_TRUE(journal.has_value());
    if (!journal) return {std::unexpected(journal.error()), 0, {}};
    ProgressState progress;
    progress.bytes_total = job.size;
    progress_ = &progress;
    auto result = run(run_download(job, *journal, control_, progress, clock_));
    progress_ = nullptr;
    return {std::move(result), progress.bytes_done.load(), journal->parts};
  }

  std::string error_text(const std::expected<FinishedDownload, CoreError>& r) {
    return r ? std::string("success") : core_error_display(r.error());
  }

  asio::io_context io_;
  async::BlockingPool pool_{4};
  std::shared_ptr<aws::http::HttpClient> http_;
  std::shared_ptr<const aws::AwsClient> client_;
  qv::testing::TempDir journals_;
  qv::testing::TempDir folder_;
  std::unique_ptr<JournalStore> store_;
  TransferControl control_;
  HookClock clock_;
  ProgressState* progress_ = nullptr;  // the running download's, for hooks
};

}  // namespace qv::transfer::dltest
