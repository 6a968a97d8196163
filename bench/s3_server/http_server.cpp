/*
 * Serves an S3Api over plain HTTP with Boost coroutines. serve() binds the socket, reports the URL
 * and runs one io_context on the requested number of threads, while accept_loop() starts a
 * detached session() for each connection. A session takes its requests one after another: header,
 * body through a BodyDigest, then the tally page or S3Api::handle(), then write_response().
 * Sessions share the api and the tally through one Serving, so both get calls from several threads
 * at once.
 */
#include "bench/s3_server/http_server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bench/s3_server/request_tally.h"

namespace qv::bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Makes each co_await return its error code as a value instead of throwing, so call sites must
// check ec themselves.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kChunk = 1 << 20;
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

template <class Message>
void add_headers(Message& m, const HeaderList& headers) {
  for (const auto& [n, v] : headers) m.insert(n, v);
}

// Reads the body of the request whose header `parser` holds. Bodies of known length go
// straight from the socket into `chunk`; chunked ones through the parser. False: the
// connection is unusable.
// A connection's body buffer, made on the first body that does not fit in the read buffer
// (small requests never need one) and not zeroed.
struct Chunk {
  std::unique_ptr<char[]> data;
  char* get() {
    if (!data) data.reset(new char[kChunk]);
    return data.get();
  }
};

asio::awaitable<bool> read_body(tcp::socket& sock, beast::flat_buffer& buf,
                                http::request_parser<http::buffer_body>& parser, Chunk& chunk,
                                BodyDigest& digest, std::string* kept, bool& too_big) {
  // Goes on digesting after the kept text has hit its limit: the body must be drained to its end
  // before the connection can carry the 400 answer and another request.
  auto take = [&](const char* data, std::size_t n) {
    digest.update(data, n);
    if (!kept) return;
    if (kept->size() + n > S3Api::kMaxKeptBody)
      too_big = true;
    else
      kept->append(data, n);
  };
  if (!parser.chunked()) {
    std::uint64_t left = parser.content_length().value_or(0);
    // Reading the header may have pulled in body bytes as well, and these come first. With a
    // length of 100 and 300 bytes buffered, 100 are taken; the other 200 belong to the next
    // request and stay in buf.
    const auto buffered = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    if (buffered) {
      take(static_cast<const char*>(buf.data().data()), buffered);
      buf.consume(buffered);
      left -= buffered;
    }
    while (left) {
      // Never asks for more than the rest of this body, or the start of the next request would be
      // swallowed.
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
      auto [ec, n] = co_await sock.async_read_some(asio::buffer(chunk.get(), want), kTuple);
      if (ec) co_return false;
      take(chunk.get(), n);
      left -= n;
    }
    co_return true;
  }
  auto& body = parser.get().body();
  while (!parser.is_done()) {
    // The parser gets the whole chunk anew each round and leaves in body.size the room it did not
    // use, so the difference is what arrived. need_buffer only says that the chunk is full.
    body.data = chunk.get();
    body.size = kChunk;
    auto [ec, n] = co_await http::async_read(sock, buf, parser, kTuple);
    if (ec && ec != http::error::need_buffer) co_return false;
    take(chunk.get(), kChunk - body.size);
  }
  co_return true;
}

asio::awaitable<bool> write_response(tcp::socket& sock, ApiResponse& r, unsigned version, bool keep_alive) {
  const auto status = static_cast<http::status>(r.status);
  if (r.generated && !r.head) {
    http::response<http::buffer_body> res{status, version};
    add_headers(res, r.headers);
    res.keep_alive(keep_alive);
    res.content_length(r.length);
    res.body().data = nullptr;
    res.body().more = true;
    http::response_serializer<http::buffer_body> sr{res};
    auto [ec, n] = co_await http::async_write_header(sock, sr, kTuple);
    if (ec) co_return false;
    std::uint64_t pos = r.offset, end = r.offset + r.length;
    // Runs at least once, so that a body of length 0 still passes more = false to the serializer
    // and finishes the message.
    do {
      auto w = r.generated->window(pos, std::min<std::uint64_t>(end - pos, kChunk));
      // buffer_body wants a non-const pointer, but the serializer only reads through it, so the
      // shared block stays unchanged.
      res.body().data = const_cast<char*>(w.data());
      res.body().size = w.size();
      pos += w.size();
      res.body().more = pos < end;
      auto [wec, wn] = co_await http::async_write(sock, sr, kTuple);
      if (wec && wec != http::error::need_buffer) co_return false;
      if (w.empty() && pos < end) co_return false;  // content shorter than promised: never hang
    } while (pos < end);
    co_return true;
  }
  if (r.head) {
    http::response<http::empty_body> res{status, version};
    add_headers(res, r.headers);
    res.keep_alive(keep_alive);
    // Announces the length the object would have, though a HEAD answer carries no body.
    res.content_length(r.length);
    http::response_serializer<http::empty_body> sr{res};
    sr.split(true);
    auto [ec, n] = co_await http::async_write_header(sock, sr, kTuple);
    co_return !ec;
  }
  http::response<http::string_body> res{status, version, std::move(r.body)};
  add_headers(res, r.headers);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  auto [ec, n] = co_await http::async_write(sock, res, kTuple);
  co_return !ec;
}

struct Serving {
  S3Api& api;
  RequestTally tally;
  std::chrono::milliseconds latency;
};

// Keeps a request counted as in flight until its answer is out or its coroutine ends.
class Held {
 public:
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (tally_) tally_->end();
  }
  void hold(RequestTally& tally) {
    tally.begin();
    tally_ = &tally;
  }

 private:
  RequestTally* tally_ = nullptr;
};

asio::awaitable<void> session(tcp::socket sock, Serving& serving) {
  S3Api& api = serving.api;
  beast::flat_buffer buf;
  Chunk chunk;
  for (;;) {
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(kHeaderLimit);
    // Lifts Beast's default limit of 1 MB for request bodies, which larger uploads would exceed;
    // read_body() bounds what is kept in memory.
    parser.body_limit(boost::none);
    auto [ec, n] = co_await http::async_read_header(sock, buf, parser, kTuple);
    if (ec) co_return;
    const auto& req = parser.get();
    RequestHead head;
    head.method = std::string(req.method_string());
    head.target = std::string(req.target());
    for (const auto& f : req) head.headers.emplace_back(lower(f.name_string()), std::string(f.value()));
    // Must be answered before the body is read, since such a client may hold its body back until
    // it sees this.
    if (const auto* expect = head.header("expect"); expect && lower(*expect) == "100-continue") {
      http::response<http::empty_body> cont{http::status::continue_, req.version()};
      auto [cec, cn] = co_await http::async_write(sock, cont, kTuple);
      if (cec) co_return;
    }
    BodyDigest digest(api.real_md5());
    std::string kept;
    bool too_big = false;
    if (!co_await read_body(sock, buf, parser, chunk, digest, S3Api::keeps_body(head) ? &kept : nullptr, too_big))
      co_return;
    BodyFacts facts = digest.finish();
    facts.text = std::move(kept);
    ApiResponse r;
    Held held;
    // The tally's own page is neither counted nor held, so asking for it adds nothing to the
    // counts.
    if (head.method == "GET" && head.target == RequestTally::kTarget) {
      r.body = serving.tally.take();
      r.headers.emplace_back("Content-Type", "text/plain");
    } else {
      serving.tally.count(head.method, head.target);
      held.hold(serving.tally);
      r = too_big ? s3_error(400, "MaxMessageLengthExceeded", "Your request was too big.") : api.handle(head, facts);
      if (serving.latency.count() > 0) {
        // A timer and not a sleep, so that the thread can serve other connections during the
        // delay.
        asio::steady_timer delay(sock.get_executor(), serving.latency);
        auto [dec] = co_await delay.async_wait(kTuple);
        if (dec) co_return;
      }
    }
    const bool keep_alive = req.keep_alive();
    if (!co_await write_response(sock, r, req.version(), keep_alive) || !keep_alive) break;
  }
  boost::system::error_code ignored;
  sock.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, Serving& serving) {
  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(kTuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) continue;  // e.g. out of descriptors for a moment
    sock.set_option(tcp::no_delay(true), ec);
    // No strand is needed: a session runs one operation at a time on its own socket, even if its
    // steps move between threads.
    asio::co_spawn(acceptor.get_executor(), session(std::move(sock), serving), asio::detached);
  }
}

}  // namespace

int serve(S3Api& api, const HttpServerOptions& options, const std::function<void(const std::string&)>& listening) {
  asio::io_context io(static_cast<int>(options.threads));
  boost::system::error_code ec;
  auto address = asio::ip::make_address(options.host, ec);
  if (ec) {
    std::fprintf(stderr, "bad address %s: %s\n", options.host.c_str(), ec.message().c_str());
    return 2;
  }
  tcp::endpoint where(address, options.port);
  tcp::acceptor acceptor(io);
  acceptor.open(where.protocol(), ec);
  // Each step runs only if those before it worked, so ec keeps the first error for the message
  // below.
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(where, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "cannot listen on %s:%u: %s\n", options.host.c_str(), options.port, ec.message().c_str());
    return 1;
  }
  // Read back from the socket because options.port may be 0, where the system picks the port.
  // Clients told of the URL can connect at once, as the socket is already listening.
  const auto port = acceptor.local_endpoint().port();
  const std::string host = address.is_v6() ? "[" + options.host + "]" : options.host;
  listening("http://" + host + ":" + std::to_string(port));

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
  Serving serving{api, {}, options.latency};
  asio::co_spawn(io, accept_loop(acceptor, serving), asio::detached);
  std::vector<std::jthread> pool;
  // Counts from 1 because the calling thread is a worker too: 4 threads are 3 here plus the
  // io.run() below. After a signal stops io, the jthreads join as pool goes out of scope.
  for (unsigned i = 1; i < options.threads; ++i) pool.emplace_back([&io] { io.run(); });
  io.run();
  return 0;
}

}  // namespace qv::bench
