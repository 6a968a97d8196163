// qv_bench_s3_load: the lightest client we can make, to measure what an S3 server serves over
// loopback: N threads, each one blocking socket moving one object with plain HTTP/1.1 (no
// signing, which the benchmark server does not check), bodies discarded or sent from zeros.
//
//   qv_bench_s3_load --url http://127.0.0.1:PORT --op GET|PUT --path /bucket/key --size BYTES
//                    [--streams N] [--count REQUESTS_PER_STREAM] [--label TEXT]
// Prints one line: bytes of all streams, wall time, MB/s, this process's CPU s/GiB, and with
// --count above 1 (requests over one keep-alive connection) the requests per second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr std::size_t kBuffer = 4 << 20;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool send_all(int fd, const char* p, std::size_t n) {
  while (n) {
    auto w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Reads the response head into `buf`; answers the status, the Content-Length and how many body
// bytes came with the head. Heads over 64 KiB are refused.
bool read_head(int fd, std::vector<char>& buf, int& status, std::uint64_t& length, std::size_t& extra) {
  std::size_t have = 0;
  for (;;) {
    auto r = ::recv(fd, buf.data() + have, 65536 - have, 0);
    if (r <= 0) return false;
    have += static_cast<std::size_t>(r);
    std::string_view s(buf.data(), have);
    auto end = s.find("\r\n\r\n");
    if (end == std::string_view::npos) {
      if (have == 65536) return false;
      continue;
    }
    if (!s.starts_with("HTTP/1.1 ") || s.size() < 12) return false;
    std::from_chars(s.data() + 9, s.data() + 12, status);
    std::string head(s.substr(0, end));
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto cl = head.find("\r\ncontent-length:");
    length = 0;
    if (cl != std::string::npos) {
      auto p = head.data() + cl + 17;
      while (*p == ' ') ++p;
      std::from_chars(p, head.data() + head.size(), length);
    }
    extra = have - (end + 4);
    return true;
  }
}

bool one_request(int fd, std::vector<char>& buf, const std::string& host, const std::string& op,
                 const std::string& path, std::uint64_t size, std::uint64_t& moved) {
  std::string req = op + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\n";
  if (op == "PUT") req += "Content-Length: " + std::to_string(size) + "\r\n";
  req += "\r\n";
  if (!send_all(fd, req.data(), req.size())) return false;
  if (op == "PUT") {
    for (std::uint64_t left = size; left;) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
      if (!send_all(fd, buf.data(), n)) return false;
      left -= n;
      moved += n;
    }
  }
  int status = 0;
  std::uint64_t length = 0;
  std::size_t extra = 0;
  if (!read_head(fd, buf, status, length, extra) || status / 100 != 2) {
    std::fprintf(stderr, "%s %s answered %d\n", op.c_str(), path.c_str(), status);
    return false;
  }
  if (op == "GET") {
    std::uint64_t got = extra;
    while (got < length) {
      auto r = ::recv(fd, buf.data(), std::min<std::uint64_t>(buf.size(), length - got), 0);
      if (r <= 0) return false;
      got += static_cast<std::uint64_t>(r);
    }
    moved += got;
  } else if (length != extra) {
    return false;  // a PUT answer with a body longer than what came with its head
  }
  return true;
}

bool one_stream(const sockaddr_in& addr, const std::string& host, const std::string& op, const std::string& path,
                std::uint64_t size, unsigned count, std::uint64_t& moved) {
  Fd s{::socket(AF_INET, SOCK_STREAM, 0)};
  if (s.fd < 0 || ::connect(s.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return false;
  int one = 1;
  ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Zeros to send and room to receive: the object's size, at least a response head's 64 KiB.
  std::vector<char> buf(static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 65536, kBuffer)), 0);
  for (unsigned i = 0; i < count; ++i) {
    std::string p = op == "PUT" && count > 1 ? path + "-" + std::to_string(i) : path;
    if (!one_request(s.fd, buf, host, op, p, size, moved)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args{{"--streams", "4"}, {"--op", "GET"}, {"--count", "1"}};
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  const std::string url = args["--url"], op = args["--op"], path = args["--path"];
  std::string label = args.contains("--label") ? args["--label"] : "load " + op;
  unsigned streams = 0, count = 0;
  std::from_chars(args["--count"].data(), args["--count"].data() + args["--count"].size(), count);
  std::uint64_t size = 0;
  std::from_chars(args["--streams"].data(), args["--streams"].data() + args["--streams"].size(), streams);
  std::from_chars(args["--size"].data(), args["--size"].data() + args["--size"].size(), size);
  // Loopback IPv4 only: this tool must never reach beyond the machine.
  if (!url.starts_with("http://127.") || path.empty() || streams == 0 || count == 0 || (op != "GET" && op != "PUT") ||
      (op == "PUT" && size == 0)) {
    std::fprintf(stderr, "usage: qv_bench_s3_load --url http://127.0.0.1:PORT --op GET|PUT --path /b/k --size N "
                         "[--streams N]\n");
    return 2;
  }
  std::string host = url.substr(7);
  host = host.substr(0, host.find('/'));
  auto colon = host.rfind(':');
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  unsigned port = 80;
  if (colon != std::string::npos) std::from_chars(host.data() + colon + 1, host.data() + host.size(), port);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.substr(0, colon).c_str(), &addr.sin_addr) != 1) return 2;

  std::vector<std::uint64_t> moved(streams, 0);
  std::atomic<bool> failed{false};
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  {
    std::vector<std::jthread> threads;
    for (unsigned i = 0; i < streams; ++i)
      threads.emplace_back([&, i] {
        std::string p = op == "PUT" ? path + "-" + std::to_string(i) : path;
        if (!one_stream(addr, host, op, p, size, count, moved[i])) failed = true;
      });
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  std::uint64_t total = 0;
  for (auto m : moved) total += m;
  if (failed) return 1;
  const double gib = static_cast<double>(total) / static_cast<double>(1ULL << 30);
  std::printf("%-14s %llu bytes  %7.3f s  %8.1f MB/s  %6.3f CPU s/GiB", label.c_str(),
              static_cast<unsigned long long>(total), wall, static_cast<double>(total) / wall / 1e6, cpu / gib);
  if (count > 1) std::printf("  %.0f requests/s", static_cast<double>(streams) * count / wall);
  std::printf("\n");
  return 0;
}
