// The multi-handle driver behind HttpClient: curl's socket and timer callbacks on an Asio strand.
#pragma once

#include <curl/curl.h>

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/basic_stream_descriptor.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "platform/aws/http/curl_handles.h"
#include "platform/aws/http/curl_transfer.h"
#include "platform/aws/http/http_client.h"

namespace qv::aws::http {

class HttpClient::Impl final : public std::enable_shared_from_this<HttpClient::Impl>, private detail::SocketCloser {
 public:
  // Handlers run on a strand of the executor's io_context, typed: posting to it, and to the
  // timers and sockets made with it, asks the executor's properties nothing at run time (a
  // polymorphic executor allocates for such a question).
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  Impl(boost::asio::io_context& io, HttpClientOptions options);
  // The io_context of an io_context's executor or of a strand of one; null for others.
  static boost::asio::io_context* io_context_of(const boost::asio::any_io_executor& executor) noexcept;
  ~Impl();

  // Sets up the multi handle; false if libcurl refused.
  bool init();

  // Thread-safe: hands the request to the strand. `id` comes from next_id().
  void start(std::uint64_t id, HttpRequest request, detail::CompletionHandler handler);
  void cancel(std::uint64_t id);
  // Fails every request in flight and stops accepting new ones.
  void shutdown();

  std::uint64_t next_id() noexcept { return next_id_.fetch_add(1) + 1; }
  std::size_t active() const noexcept { return active_.load(); }
  const HttpClientOptions& options() const noexcept { return options_; }
  const Strand& strand() const noexcept { return strand_; }

 private:
  struct SocketWatch;
  using Timer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                  boost::asio::wait_traits<std::chrono::steady_clock>, Strand>;

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* userp, void* socketp);
  static int on_timer(CURLM* multi, long timeout_ms, void* userp);
  void arm_timer(std::chrono::milliseconds after);
  void stop_idle_timer() noexcept;
  void on_new_socket(curl_socket_t fd) noexcept override;
  void on_close_socket(curl_socket_t fd) noexcept override;
  void forget_socket(curl_socket_t fd) noexcept;

  void watch_socket(curl_socket_t fd, int what);
  void arm(const std::shared_ptr<SocketWatch>& w);
  void socket_action(curl_socket_t fd, int events);
  void drain_messages();
  void arm_connected();

  void begin(std::unique_ptr<detail::Transfer> t);
  void arm_watchdog(detail::Transfer& t);
  void drop_deadline(detail::Transfer& t) noexcept;
  void arm_watchdog_timer(detail::Clock::time_point due);
  void on_watchdog_timer();
  void on_watchdog(std::uint64_t id);
  void unpause(std::uint64_t id);
  // Detaches the transfer from curl at once (its connection is closed if unfinished) and completes it.
  void finish(std::uint64_t id, HttpResult result);
  void complete(std::unique_ptr<detail::Transfer> t, HttpResult result);
  void release_all_sockets() noexcept;

  Strand strand_;
  HttpClientOptions options_;
  detail::MultiHandle multi_;
  Timer timer_;
  // Bumped by every timeout curl sets: a due-now timeout posted earlier runs only if no later
  // one replaced it.
  std::uint64_t timeout_generation_ = 0;
  std::optional<detail::Clock::time_point> curl_due_;   // when curl wants to be driven next
  std::optional<detail::Clock::time_point> timer_due_;  // when `timer_` fires, if armed
  // One timer watches the limits of every transfer: it fires at the earliest deadline, and a
  // deadline moved later costs no re-arming (the early look finds nothing due and looks again).
  Timer watchdog_;
  std::optional<detail::Clock::time_point> watchdog_due_;
  std::set<std::pair<detail::Clock::time_point, std::uint64_t>> deadlines_;
  std::map<curl_socket_t, std::shared_ptr<SocketWatch>> sockets_;
  std::unordered_map<std::uint64_t, std::unique_ptr<detail::Transfer>> transfers_;
  // Easy handles of finished requests, reset, with their header buffers.
  struct SpareEasy {
    detail::EasyHandle easy;
    detail::HeaderLines headers;
  };
  static constexpr std::size_t kSpareHandles = 16;
  std::vector<std::uint64_t> connected_;  // transfers connected in curl's current call
  std::vector<SpareEasy> spare_;
  std::atomic<std::uint64_t> next_id_{0};
  std::atomic<std::size_t> active_{0};
  bool closed_ = false;
};

}  // namespace qv::aws::http
