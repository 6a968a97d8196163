#include "core/accounts/sso/sso_loopback.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <list>

#include "base/async/spawn.h"
#include "base/async/task_end.h"
#include "base/async/timeout.h"
#include "base/text/utf8.h"
#include "core/accounts/sso/sso_log.h"
#include "core/log/log.h"
#include "platform/url/form_urlencoded.h"
#include "platform/url/url.h"

namespace qv::accounts {

namespace asio = boost::asio;
using asio::ip::tcp;

struct SsoLoopbackSocket::Impl {
  explicit Impl(tcp::acceptor a) : acceptor(std::move(a)) {}
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
};

void SsoLoopbackSocket::ImplDeleter::operator()(Impl* impl) const { delete impl; }
SsoLoopbackSocket::SsoLoopbackSocket(ImplPtr impl) : impl_(std::move(impl)) {}
SsoLoopbackSocket::SsoLoopbackSocket(SsoLoopbackSocket&&) noexcept = default;
SsoLoopbackSocket& SsoLoopbackSocket::operator=(SsoLoopbackSocket&&) noexcept = default;
SsoLoopbackSocket::~SsoLoopbackSocket() = default;
std::uint16_t SsoLoopbackSocket::port() const { return impl_ ? impl_->port : 0; }

namespace {

constexpr std::size_t kLoopbackChunk = 1024;
constexpr std::size_t kLoopbackMaxRequestLine = 8192;
// Each holds at most about 9 KiB of request, so the listener's memory stays bounded too.
constexpr std::size_t kLoopbackMaxConnections = 16;
constexpr std::string_view kLoopbackSuccess = "Signed in. You can close this tab and return to Quorvane.";
constexpr std::string_view kLoopbackFailure = "Sign-in failed. Return to Quorvane and try again.";

// The request line, or none: a read error, an early end, or no CR LF within the limit.
asio::awaitable<std::optional<std::string>> read_loopback_request_line(tcp::socket& socket) {
  std::string buffer;
  buffer.reserve(kLoopbackChunk);
  std::array<char, kLoopbackChunk> chunk;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec || n == 0) co_return std::nullopt;
    buffer.append(chunk.data(), n);
    if (buffer.size() < 2) continue;
    // The search comes first: a CR LF in the read that passed the limit still counts.
    if (auto at = buffer.find("\r\n"); at != std::string::npos) co_return buffer.substr(0, at);
    if (buffer.size() > kLoopbackMaxRequestLine) co_return std::nullopt;
  }
}

bool loopback_states_match(std::string_view given, std::string_view expected) {
  const std::size_t n = std::max(given.size(), expected.size());
  unsigned char diff = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const auto a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    const auto b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
    diff |= static_cast<unsigned char>(a ^ b);
  }
  return given.size() == expected.size() && diff == 0;
}

asio::awaitable<void> write_loopback_page(tcp::socket& socket, std::string_view message) {
  const std::string page = sso_loopback_page(message);
  // Failures to write the page are neither logged nor reported.
  (void)co_await asio::async_write(socket, asio::buffer(page), asio::as_tuple(asio::use_awaitable));
}

// What the listener and its connections share; all of them run on the listener's strand.
struct LoopbackServing {
  SsoLoopbackSocket::ImplPtr listener;
  std::string expected;
  std::optional<async::OneShot<SsoCallbackResult>::Sender> sender;
  std::shared_ptr<async::Clock> clock;
  std::list<std::shared_ptr<tcp::socket>> open;  // oldest first
  bool stopped = false;

  void forget(const std::shared_ptr<tcp::socket>& socket) { open.remove(socket); }
  // Stops accepting and closes every connection still open. The acceptor is closed, not
  // destroyed: a pending accept's cancellation hook points into it until that accept ends.
  void stop() {
    stopped = true;
    if (listener) {
      boost::system::error_code ignored;
      listener->acceptor.close(ignored);
    }
    for (auto& socket : open) {
      boost::system::error_code ignored;
      socket->close(ignored);
    }
    open.clear();
  }
};

asio::awaitable<void> serve_loopback_connection(std::shared_ptr<LoopbackServing> serving,
                                                std::shared_ptr<tcp::socket> socket) {
  auto reading = read_loopback_request_line(*socket);
  auto line = co_await async::with_timeout(*serving->clock, kSsoLoopbackIdleLimit, std::move(reading));
  serving->forget(socket);
  boost::system::error_code ignored;
  // Idle past the limit, closed to make room, or the flow has its answer already.
  if (!line || !*line || !serving->sender) {
    socket->close(ignored);
    co_return;
  }
  CallbackVerdict verdict = sso_callback_verdict(**line, serving->expected);
  if (verdict.kind == CallbackVerdict::Kind::Ignored) {
    socket->close(ignored);
    co_return;
  }
  if (verdict.kind == CallbackVerdict::Kind::StateMismatch) {
    auto writing = write_loopback_page(*socket, kLoopbackFailure);
    co_await std::move(writing);
    socket->close(ignored);
    co_return;
  }
  // The first answer is the flow's; taken before the page is written so no other can be.
  auto sender = std::move(*serving->sender);
  serving->sender.reset();
  const bool received = verdict.kind == CallbackVerdict::Kind::CodeReceived;
  auto writing = write_loopback_page(*socket, received ? kLoopbackSuccess : kLoopbackFailure);
  co_await std::move(writing);
  socket->close(ignored);
  serving->stop();
  if (received) {
    (void)std::move(sender).send(SsoCallbackResult(std::move(verdict.code)));
  } else {
    (void)std::move(sender).send(SsoCallbackResult(std::unexpect, std::move(*verdict.error)));
  }
}

// Connections are served side by side, so an idle one never holds the browser's back; at
// most kLoopbackMaxConnections are open, the oldest closed to make room for a new one.
asio::awaitable<void> sso_loopback_listener(std::shared_ptr<LoopbackServing> serving) {
  // However the task ends, its connections end with it and an unsent answer is dropped.
  struct Stopping {
    std::shared_ptr<LoopbackServing> serving;
    ~Stopping() {
      serving->stop();
      serving->sender.reset();
    }
  } stopping{serving};
  const auto strand = co_await asio::this_coro::executor;
  while (!serving->stopped) {
    auto [accept_error, accepted] =
        co_await serving->listener->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    // Any failure of accept ends the task: the receiver then sees the sender gone.
    if (accept_error) co_return;
    if (serving->open.size() >= kLoopbackMaxConnections) {
      boost::system::error_code ignored;
      serving->open.front()->close(ignored);
      serving->open.pop_front();
    }
    auto socket = std::make_shared<tcp::socket>(std::move(accepted));
    serving->open.push_back(socket);
    asio::co_spawn(strand, serve_loopback_connection(serving, std::move(socket)),
                   async::TaskEnd(strand, "a sign-in callback connection"));
  }
}

}  // namespace

std::expected<SsoLoopbackSocket, CoreError> bind_loopback_listener(const asio::any_io_executor& executor) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  const tcp::endpoint wanted(asio::ip::address_v4::loopback(), 0);
  acceptor.open(wanted.protocol(), ec);
  if (!ec) acceptor.bind(wanted, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    QV_WARN(kSsoLogTarget, "could not bind the SSO redirect listener", log::display("error", ec.message()));
    return std::unexpected(CoreError::network("No local port was available for the sign-in redirect."));
  }
  const tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected(CoreError::internal("The sign-in redirect listener has no local address."));
  SsoLoopbackSocket::ImplPtr impl(new SsoLoopbackSocket::Impl(std::move(acceptor)));
  impl->port = local.port();
  return SsoLoopbackSocket(std::move(impl));
}

CallbackVerdict sso_callback_verdict(std::string_view request_line, std::string_view expected_state) {
  CallbackVerdict out;
  const std::string line = repair_utf8(request_line);
  const std::size_t space = line.find(' ');
  if (space == std::string::npos) return out;
  if (line.substr(0, space) != "GET") return out;
  const std::size_t end = line.find(' ', space + 1);
  const std::string target = line.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
  static const url::Url kBase = *url::Url::parse("http://127.0.0.1");
  auto url = url::Url::parse(target, kBase);
  if (!url || url->pathname() != "/oauth/callback") return out;
  std::optional<std::string> state, code, error;
  for (auto& [name, value] : url::form_urldecode(url->query().value_or(""))) {
    std::string text = repair_utf8(value);
    if (name == "state")
      state = std::move(text);
    else if (name == "code")
      code = std::move(text);
    else if (name == "error")
      error = std::move(text);
  }
  if (!loopback_states_match(state.value_or(""), expected_state)) {
    QV_WARN(kSsoLogTarget, "discarded a loopback request with a mismatched sign-in state");
    out.kind = CallbackVerdict::Kind::StateMismatch;
    return out;
  }
  if (error) {
    QV_INFO(kSsoLogTarget, "the SSO provider declined the sign-in", log::field("oauth_error", *error));
    out.kind = CallbackVerdict::Kind::SignInFailed;
    out.error = *error == "access_denied"
                    ? CoreError::access_denied("The sign-in was declined in the browser.")
                    : CoreError::invalid_token("IAM Identity Center could not complete the sign-in.");
    return out;
  }
  if (code && !code->empty()) {
    out.kind = CallbackVerdict::Kind::CodeReceived;
    out.code = std::move(*code);
    return out;
  }
  out.kind = CallbackVerdict::Kind::SignInFailed;
  out.error = CoreError::internal("The sign-in redirect carried no authorisation code.");
  return out;
}

std::string sso_loopback_page(std::string_view message) {
  std::string body =
      "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Quorvane</title></head><body><p>";
  body += message;
  body += "</p></body></html>";
  std::string page =
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nCache-Control: no-store\r\nContent-Security-Policy: default-src 'none'\r\n"
      "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  return page + body;
}

SsoListenerHandle spawn_sso_loopback_listener(const asio::any_io_executor& executor, SsoLoopbackSocket socket,
                                              std::string expected_state, std::shared_ptr<async::Clock> clock) {
  auto [sender, receiver] = async::OneShot<SsoCallbackResult>::channel();
  auto serving = std::make_shared<LoopbackServing>();
  serving->listener = socket.release();
  serving->expected = std::move(expected_state);
  serving->sender.emplace(std::move(sender));
  serving->clock = std::move(clock);
  // The stop runs on the strand the listener's own runs on, never beside it.
  const asio::any_io_executor strand = asio::make_strand(executor);
  async::spawn_task(strand, sso_loopback_listener(serving), async::TaskEnd(strand, "the sign-in redirect listener"));
  auto stop = [strand, weak = std::weak_ptr<LoopbackServing>(serving)] {
    asio::post(strand, [weak] {
      if (auto held = weak.lock()) held->stop();
    });
  };
  return SsoListenerHandle{std::make_unique<SsoListenerStop>(std::move(stop)), std::move(receiver)};
}

}  // namespace qv::accounts
