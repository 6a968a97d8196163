/*
 * Runs a small blocking HTTP/1.1 server on threads: one accepts, and each connection gets a worker
 * that runs the test's handler on a Connection. A Connection buffers received bytes, so whatever
 * follows a request head stays available for the body or the next request. The list of open
 * sockets is shared under the server's mutex, which lets the destructor wake handlers blocked in a
 * read or write. Shutdown stops the acceptor first, then shuts the sockets down, then joins the
 * workers.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace qv::aws::http::test {
namespace {

bool iequal(std::string_view a, std::string_view b) {
  // The size test comes first because std::equal reads as many characters from b as a has. The
  // casts matter since tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequal(n, name)) return v;
  return std::nullopt;
}

Connection::~Connection() { close(); }

// Appends the result of one recv, at most 64 KiB, and blocks until something arrives. End of
// stream and errors both give false.
bool Connection::fill() {
  char chunk[65536];
  for (;;) {
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }
}

std::optional<ReceivedRequest> Connection::read_request(bool with_body) {
  size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
    if (fd_ < 0 || !fill()) return std::nullopt;
  std::string head = buffer_.substr(0, end);
  // Only the head and its blank line are removed; body bytes that came with it remain in buffer_.
  buffer_.erase(0, end + 4);
  ReceivedRequest r;
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  // The target lies between the first and last space. In "GET /object HTTP/1.1" these are at 3 and
  // 11, so the target is 7 characters from position 4.
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  r.method = first.substr(0, sp1);
  r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // A request line without headers has no line break left in head, and the loop is then skipped.
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    // The last header line has no CRLF, because the search for the blank line cut it off.
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      // For an empty or all-space value the search gives npos, and the erase then clears the whole
      // value.
      value.erase(0, value.find_first_not_of(' '));
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = e + 2;
  }
  if (with_body) {
    if (auto cl = r.header("Content-Length")) {
      // A client that sent this header may hold its body back until the interim answer, so it must
      // go out before the body is read.
      if (auto expect = r.header("Expect"); expect && iequal(*expect, "100-continue"))
        write("HTTP/1.1 100 Continue\r\n\r\n");
      if (!read_body(std::stoull(*cl), &r.body)) return std::nullopt;
    }
  }
  return r;
}

bool Connection::read_body(std::uint64_t n, std::string* out) {
  while (n > 0) {
    if (buffer_.empty() && !fill()) return false;
    // Never takes more than n, so bytes of a following request survive. With n = 100000 and 65536
    // bytes buffered, the first pass takes 65536 and later passes the remaining 34464.
    size_t take = static_cast<size_t>(std::min<std::uint64_t>(n, buffer_.size()));
    if (out) out->append(buffer_, 0, take);
    buffer_.erase(0, take);
    n -= take;
  }
  return true;
}

bool Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would
    // end the test process. A short send continues with the rest.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Connection::reset() {
  if (fd_ < 0) return;
  // Lingering switched on with a zero timeout makes close() drop unsent data and send RST.
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  close();
}

void Connection::close() {
  if (fd_ < 0) return;
  // The descriptor leaves the list and is closed under one lock. Otherwise the server's destructor
  // could shut down a number the system had already given to another file. Setting fd_ to -1 makes
  // a second call, such as the destructor's, do nothing.
  std::lock_guard lock(owner_.mu_);
  std::erase(owner_.open_fds_, fd_);
  ::close(fd_);
  fd_ = -1;
}

bool Connection::wait_peer_closed(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to recompute the time left. Data that arrives
    // meanwhile is read and discarded, not added to buffer_.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return true;
  }
}

std::string http_response(int status, std::string_view body, std::string_view extra) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  r += extra;
  r += "\r\n";
  r += body;
  return r;
}

LoopbackServer::LoopbackServer(Handler handler, int backlog) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, so the system picks a free one, which getsockname reads back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_fd_, backlog) != 0)
    throw std::runtime_error("loopback server: bind/listen failed");
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  if (::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("loopback server: pipe failed");
  // Started last, because the loop uses the listening socket and the wake pipe at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  // The flag is set before the wake byte, so the acceptor sees it when poll returns. Once it is
  // joined, no more sockets or workers can be added.
  stopping_.store(true);
  (void)!::write(wake_[1], "x", 1);
  acceptor_.join();
  {
    std::lock_guard lock(mu_);
    // Shutdown only unblocks the handlers; each worker still closes its own descriptor.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without holding mu_, since Connection::close() takes it and would deadlock.
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LoopbackServer::accept_loop() {
  for (;;) {
    // While paused, the listening socket is polled for no events, so a waiting connection does not
    // make the loop spin. The 20 ms timeout bounds how long a changed flag goes unnoticed.
    pollfd p[2] = {{wake_[0], POLLIN, 0}, {listen_fd_, static_cast<short>(paused_.load() ? 0 : POLLIN), 0}};
    ::poll(p, 2, 20);
    if (stopping_.load()) return;
    if (paused_.load() || !(p[1].revents & POLLIN)) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    accepted_.fetch_add(1);
    std::lock_guard lock(mu_);
    // Listed before the worker starts, so that the worker's close() finds the entry to remove.
    open_fds_.push_back(fd);
    workers_.emplace_back([this, fd] {
      Connection c(fd, *this);
      handler_(c);
    });
  }
}

LoopbackServer::Handler answer_each(std::function<std::string(const ReceivedRequest&)> respond) {
  return [respond = std::move(respond)](Connection& c) {
    while (auto req = c.read_request()) {
      if (!c.write(respond(*req))) return;
    }
  };
}

LoopbackServer::Handler flood(std::shared_ptr<Flood> f) {
  return [f](Connection& c) {
    auto req = c.read_request();
    if (!req) return;
    std::string head = "HTTP/1.1 " + std::to_string(f->status) + " X\r\n";
    if (f->framing == Flood::Framing::length) head += "Content-Length: " + std::to_string(f->size) + "\r\n";
    if (f->framing == Flood::Framing::chunked) head += "Transfer-Encoding: chunked\r\n";
    if (f->framing == Flood::Framing::close) head += "Connection: close\r\n";
    if (!c.write(head + "\r\n") || req->method == "HEAD") return;
    // The default wait_above is the largest value, so this wait is off unless a test lowers it. A
    // client that hangs up within 5 seconds is recorded; one that stays gets the body.
    if (f->framing == Flood::Framing::length && f->size > f->wait_above &&
        c.wait_peer_closed(std::chrono::seconds(5))) {
      f->closed_before_body = true;
      return;
    }
    const std::string piece(64 * 1024, 'x');
    for (std::uint64_t sent = 0; sent < f->size;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), f->size - sent));
      const std::string_view part = std::string_view(piece).substr(0, n);
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
      const bool ok = f->framing == Flood::Framing::chunked ? c.write(size_line + std::string(part) + "\r\n") : c.write(part);
      if (!ok) return;
      sent += n;
      // Counted after the write succeeds and without chunk framing, so a piece that was cut off is
      // not included.
      f->written += n;
    }
    // The zero-length chunk ends a chunked body; with close framing, the close below is the only
    // end mark.
    if (f->framing == Flood::Framing::chunked) c.write("0\r\n\r\n");
    c.close();
  };
}

}  // namespace qv::aws::http::test
