// Helpers shared by the S3 and STS request tests: an io_context, clients and peers.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "base/async/blocking_pool.h"
#include "base/async/blocking_pool_service.h"
#include "peer_process.h"
#include "platform/aws/s3/aws_request.h"
#include "platform/aws/s3/aws_request_failure.h"
#include "platform/aws/http/http_client.h"

namespace qv::aws::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

using Delays = std::vector<std::chrono::milliseconds>;

inline asio::awaitable<void> record_sleep(std::shared_ptr<Delays> delays, std::chrono::milliseconds d) {
  delays->push_back(d);
  co_return;
}

class RequestTest : public ::testing::Test {
 protected:
  RequestTest() {
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      ::unsetenv(v);
    ::setenv("AWS_EC2_METADATA_DISABLED", "true", 1);
    http::HttpClientOptions o;
    o.allow_plain_http = true;
    o.connect_timeout = 5s;
    o.stall_timeout = 30s;
    async::attach_blocking_pool(io_.get_executor(), pool_);
    auto c = http::HttpClient::create(io_.get_executor(), o);
    EXPECT_TRUE(c.has_value());
    http_ = std::make_shared<http::HttpClient>(std::move(*c));
  }
  ~RequestTest() override {
    http_.reset();
    io_.restart();
    io_.run();
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto fut = asio::co_spawn(asio::make_strand(io_), std::move(task), asio::use_future);
    io_.restart();
    io_.run();
    return fut.get();
  }

  // A client whose back-off sleeps are recorded instead of waited for; jitter is 1.
  AwsClient make_client(const std::string& url, Credentials creds, std::string region = "us-east-1",
                        bool path_style = true, std::string service = "s3") {
    AwsClientConfig cfg;
    cfg.service = std::move(service);
    cfg.endpoint.region = std::move(region);
    cfg.endpoint.url = url;
    cfg.endpoint.force_path_style = path_style;
    cfg.endpoint.allow_loopback_http = true;
    return make_client(std::move(cfg), static_credentials(std::move(creds)));
  }
  AwsClient make_client(AwsClientConfig cfg, CredentialsSource source) {
    AwsClientHooks hooks;
    auto d = delays_;
    hooks.sleep = [d](std::chrono::milliseconds ms) { return record_sleep(d, ms); };
    hooks.jitter = [] { return 1.0; };
    return AwsClient(http_, std::move(cfg), std::move(source), std::move(hooks));
  }

  asio::io_context io_;
  async::BlockingPool pool_{2};  // file sinks write through it
  std::shared_ptr<http::HttpClient> http_;
  std::shared_ptr<Delays> delays_ = std::make_shared<Delays>();
};

inline std::string describe(const AwsFailure& f) {
  std::string s = "class " + std::to_string(static_cast<int>(f.failure_class)) + " code " + f.code.value_or("-") +
                  " status " + (f.response ? std::to_string(f.response->status) : "-") + ": " + f.message;
  if (f.response && f.response->body) s += "\nbody: " + f.response->body->substr(0, 600);
  return s;
}

// One moto per test suite: started on first use, stopped at the end of the suite.
class MotoPeer {
 public:
  static MotoPeer& get() {
    static MotoPeer peer;
    return peer;
  }
  bool ok() const { return proc_.ok(); }
  std::string url() const { return json_field(proc_.first_line(), "url"); }
  Credentials credentials() const {
    return {json_field(proc_.first_line(), "access_key"), json_field(proc_.first_line(), "secret_key")};
  }

 private:
  MotoPeer() : proc_({python_path(), moto_peer_script()}) {}
  PeerProcess proc_;
};

}  // namespace qv::aws::test
