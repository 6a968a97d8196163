// A scripted HTTP/1.1 server on 127.0.0.1 for transport tests: each connection runs a handler
// on its own thread, so a test can answer, stall, cut or reset at any byte.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv::aws::http::test {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;

  // First value of a header, compared case-insensitively.
  std::optional<std::string> header(std::string_view name) const;
};

class LoopbackServer;

class Connection {
 public:
  Connection(int fd, LoopbackServer& owner) : fd_(fd), owner_(owner) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Reads the request head and, if asked, a Content-Length body; nullopt on EOF or error.
  std::optional<ReceivedRequest> read_request(bool with_body = true);
  // Reads exactly n body bytes into `out` (or discards them when out is null).
  bool read_body(std::uint64_t n, std::string* out);
  bool write(std::string_view bytes);
  // Closes with RST instead of FIN.
  void reset();
  void close();
  // True once the peer closed or reset within `limit`.
  bool wait_peer_closed(std::chrono::milliseconds limit);

 private:
  bool fill();
  int fd_;
  LoopbackServer& owner_;
  std::string buffer_;
};

// "HTTP/1.1 <status> X\r\nContent-Length: ...\r\n<extra>\r\n<body>"; `extra` lines end in CRLF.
std::string http_response(int status, std::string_view body, std::string_view extra = {});

class LoopbackServer {
 public:
  using Handler = std::function<void(Connection&)>;
  explicit LoopbackServer(Handler handler, int backlog = 64);
  ~LoopbackServer();

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const;
  int accepted() const { return accepted_.load(); }
  // Stops calling accept(); with a tiny backlog further connects then hang.
  void pause_accepting() { paused_.store(true); }

 private:
  friend class Connection;
  void accept_loop();
  Handler handler_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::atomic<bool> paused_{false};
  std::atomic<bool> stopping_{false};
  std::mutex mu_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// Handler answering every request of a connection with `respond(request)` (keep-alive).
LoopbackServer::Handler answer_each(std::function<std::string(const ReceivedRequest&)> respond);

// An answer of `size` filler bytes: declared by Content-Length, chunked, or ended by the close.
struct Flood {
  enum class Framing { length, chunked, close };
  int status = 200;
  Framing framing = Framing::chunked;
  std::uint64_t size = 0;
  // A declared length over this is sent alone first, and its body only if the client stays.
  std::uint64_t wait_above = UINT64_MAX;
  std::atomic<std::uint64_t> written{0};  // body bytes the client's socket took
  std::atomic<bool> closed_before_body{false};
};

// Answers the connection's first request with the flood; a HEAD request gets the head alone.
LoopbackServer::Handler flood(std::shared_ptr<Flood> f);

}  // namespace qv::aws::http::test
