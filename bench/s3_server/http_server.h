// The benchmark server's HTTP/1.1 side: keep-alive connections on an io_context run by N
// threads, request bodies streamed past a digest, generated bodies streamed from memory.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "bench/s3_server/s3_api.h"

namespace qv::bench {

struct HttpServerOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 0;  // 0: any free port
  unsigned threads = 4;
  // Each request's answer waits this long once the request has arrived whole, as a distant
  // service's round trip would; other connections go on meanwhile.
  std::chrono::milliseconds latency{0};
};

// Listens, calls `listening` with the base URL, and serves until SIGINT or SIGTERM.
// Answers a process exit code; failures to listen are written to stderr.
int serve(S3Api& api, const HttpServerOptions& options, const std::function<void(const std::string&)>& listening);

}  // namespace qv::bench
