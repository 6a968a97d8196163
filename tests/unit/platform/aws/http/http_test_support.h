// Shared pieces of the transport tests: an io_context, a client and a way to run one coroutine.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "loopback_server.h"
#include "platform/aws/http/http_client.h"

namespace qv::aws::http::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class HttpTest : public ::testing::Test {
 protected:
  HttpTest() {
    // Loopback only: no proxy from the environment may intercept the test traffic.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
  }
  ~HttpTest() override {
    client_.reset();
    io_.restart();
    io_.run();  // lets the client's shutdown run
  }

  HttpClient& client(HttpClientOptions options = plain_options()) {
    if (!client_) {
      auto c = HttpClient::create(io_.get_executor(), std::move(options));
      EXPECT_TRUE(c.has_value());
      client_.emplace(std::move(*c));
    }
    return *client_;
  }

  static HttpClientOptions plain_options() {
    HttpClientOptions o;
    o.allow_plain_http = true;
    o.connect_timeout = 2s;
    o.stall_timeout = 5s;
    return o;
  }

  template <class T>
  T run(asio::awaitable<T> task) {
    auto fut = asio::co_spawn(io_, std::move(task), asio::use_future);
    io_.restart();
    io_.run();
    return fut.get();
  }

  HttpResult send(HttpRequest r) { return run(client().send(std::move(r))); }

  static HttpRequest get(std::string url) {
    HttpRequest r;
    r.url = std::move(url);
    return r;
  }

  asio::io_context io_;
  std::optional<HttpClient> client_;
};

// Prints a failure readably in assertion messages.
inline std::string describe(const HttpResult& r) {
  if (r) return "status " + std::to_string(r->status);
  return std::string(to_string(r.error().failure)) + " / " + std::string(to_string(r.error().connector_kind)) + " / " +
         std::string(to_string(r.error().reason)) + ": " + r.error().message;
}

// Deterministic bytes for body checks.
inline char pattern_byte(std::uint64_t i) { return static_cast<char>((i * 131 + (i >> 12)) & 0xff); }

inline std::string pattern(std::uint64_t offset, std::uint64_t length) {
  std::string s(length, '\0');
  for (std::uint64_t i = 0; i < length; ++i) s[i] = pattern_byte(offset + i);
  return s;
}

// Serves `size` pattern bytes (and any `extra` header lines) for every GET, in chunks so a big
// body is never held whole.
inline LoopbackServer::Handler serve_pattern(std::uint64_t size, std::string extra = {}) {
  return [size, extra](Connection& c) {
    while (auto req = c.read_request()) {
      if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n" + extra + "\r\n")) return;
      constexpr std::uint64_t kChunk = 1 << 20;
      for (std::uint64_t off = 0; off < size; off += kChunk)
        if (!c.write(pattern(off, std::min(kChunk, size - off)))) return;
    }
  };
}

}  // namespace qv::aws::http::test
