// The loopback redirect listener of a browser sign-in: one task per flow that reads the request
// line of each connection to 127.0.0.1 (several at once, bounded in number), answers the browser
// with a short page and hands the authorisation code, or why there is none, to the flow.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/async/clock.h"
#include "base/async/oneshot.h"
#include "core/accounts/sso/sso_flow.h"
#include "core/errors/core_error.h"

namespace qv::accounts {

// A TCP listener bound to 127.0.0.1 with a port the system chose.
class SsoLoopbackSocket {
 public:
  struct Impl;
  struct ImplDeleter {
    void operator()(Impl* impl) const;
  };
  using ImplPtr = std::unique_ptr<Impl, ImplDeleter>;
  explicit SsoLoopbackSocket(ImplPtr impl);
  SsoLoopbackSocket(SsoLoopbackSocket&&) noexcept;
  SsoLoopbackSocket& operator=(SsoLoopbackSocket&&) noexcept;
  ~SsoLoopbackSocket();  // closes the port
  std::uint16_t port() const;
  ImplPtr release() { return std::move(impl_); }

 private:
  ImplPtr impl_;
};

// Network "No local port was available for the sign-in redirect." (after a WARN naming the
// system's error), or Internal when the bound socket has no local address.
std::expected<SsoLoopbackSocket, CoreError> bind_loopback_listener(const boost::asio::any_io_executor& executor);

// What one request line asks for.
struct CallbackVerdict {
  enum class Kind { Ignored, StateMismatch, CodeReceived, SignInFailed };
  Kind kind = Kind::Ignored;
  std::string code;                // CodeReceived
  std::optional<CoreError> error;  // SignInFailed
};

// Only a GET of the path /oauth/callback (after normalisation) counts; the state is compared
// in constant time over the longer length. Logs the mismatch and the provider's refusal.
CallbackVerdict sso_callback_verdict(std::string_view request_line, std::string_view expected_state);

// The answer page, head and body, for a message.
std::string sso_loopback_page(std::string_view message);

// Connections wait this long for their request line before they are closed unanswered.
inline constexpr std::chrono::seconds kSsoLoopbackIdleLimit{5};

struct SsoListenerHandle {
  std::unique_ptr<SsoListenerStop> task;
  async::OneShot<SsoCallbackResult>::Receiver callback;
};

// Starts the listener task on `executor`, in its runtime's task set, so a quit ends it too;
// dropping the handle's stop stops it and closes the port.
SsoListenerHandle spawn_sso_loopback_listener(const boost::asio::any_io_executor& executor, SsoLoopbackSocket socket,
                                              std::string expected_state, std::shared_ptr<async::Clock> clock);

}  // namespace qv::accounts
