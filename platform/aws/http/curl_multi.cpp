#include "platform/aws/http/curl_multi.h"

#include <poll.h>
#include <unistd.h>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>

namespace qv::aws::http {

namespace asio = boost::asio;
using detail::Clock;
using detail::Transfer;

struct HttpClient::Impl::SocketWatch {
  SocketWatch(const Strand& ex, curl_socket_t s) : sd(ex), fd(s) {}
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;
  ~SocketWatch() { detach(); }

  // curl owns the descriptor: leave the reactor (aborting pending waits, whose handlers hold
  // this watch) and give the descriptor back instead of closing it.
  void detach() noexcept {
    removed = true;
    if (sd.is_open()) (void)sd.release();
  }

  asio::posix::basic_stream_descriptor<Strand> sd;
  curl_socket_t fd;
  int what = 0;
  bool reading = false;
  bool writing = false;
  bool removed = false;
};

HttpClient::Impl::Impl(asio::io_context& io, HttpClientOptions options)
    : strand_(asio::make_strand(io)), options_(std::move(options)), timer_(strand_), watchdog_(strand_) {}

asio::io_context* HttpClient::Impl::io_context_of(const asio::any_io_executor& executor) noexcept {
  using IoExecutor = asio::io_context::executor_type;
  if (const auto* io = executor.target<IoExecutor>()) return &io->context();
  if (const auto* strand = executor.target<asio::strand<IoExecutor>>()) return &strand->get_inner_executor().context();
  if (const auto* strand = executor.target<asio::strand<asio::any_io_executor>>()) {
    return io_context_of(strand->get_inner_executor());
  }
  return nullptr;
}

HttpClient::Impl::~Impl() {
  // Only reached once nothing else refers to this client, so no handler runs concurrently.
  for (auto& [id, t] : transfers_) curl_multi_remove_handle(multi_.get(), t->easy.get());
  transfers_.clear();
  spare_.clear();
  multi_.reset();  // may still call back to close cached connections
  release_all_sockets();
}

bool HttpClient::Impl::init() {
  multi_.reset(curl_multi_init());
  if (!multi_) return false;
  CURLM* m = multi_.get();
  bool ok = curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket) == CURLM_OK &&
            curl_multi_setopt(m, CURLMOPT_SOCKETDATA, static_cast<void*>(this)) == CURLM_OK &&
            curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &Impl::on_timer) == CURLM_OK &&
            curl_multi_setopt(m, CURLMOPT_TIMERDATA, static_cast<void*>(this)) == CURLM_OK &&
            curl_multi_setopt(m, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING)) == CURLM_OK;
  if (options_.max_connections > 0) {
    ok = ok && curl_multi_setopt(m, CURLMOPT_MAX_TOTAL_CONNECTIONS, options_.max_connections) == CURLM_OK &&
         curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, options_.max_connections) == CURLM_OK;
  }
  return ok;
}

void HttpClient::Impl::start(std::uint64_t id, HttpRequest request, detail::CompletionHandler handler) {
  // The flag covers a cancel that reaches the strand before the request does.
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto slot = handler.cancellation_slot();
  if (slot.is_connected()) {
    slot.assign([weak = weak_from_this(), id, cancelled](asio::cancellation_type) {
      cancelled->store(true);
      if (auto self = weak.lock()) asio::post(self->strand_, [self, id] { self->cancel(id); });
    });
  }
  auto transfer = std::make_unique<Transfer>(std::move(handler));
  transfer->id = id;
  if (request.stop) {
    transfer->stop_watch = request.stop->watch([weak = weak_from_this(), id, cancelled] {
      cancelled->store(true);
      if (auto self = weak.lock()) asio::post(self->strand_, [self, id] { self->cancel(id); });
    });
  }
  transfer->request = std::move(request);
  // Deferred: started from a worker, the request joins the curl loop on that same thread.
  asio::defer(strand_, [self = shared_from_this(), t = std::move(transfer), cancelled]() mutable {
    if (cancelled->load()) {
      self->complete(std::move(t),
                     std::unexpected(detail::make_error(HttpFailure::dispatch, ConnectorErrorKind::user,
                                                        HttpErrorReason::cancelled, "the request was cancelled")));
      return;
    }
    self->begin(std::move(t));
  });
}

void HttpClient::Impl::begin(std::unique_ptr<Transfer> t) {
  if (closed_) {
    complete(std::move(t),
             std::unexpected(detail::make_error(HttpFailure::dispatch, ConnectorErrorKind::user,
                                                HttpErrorReason::client_closed, "the client was closed")));
    return;
  }
  if (!spare_.empty()) {
    t->easy = std::move(spare_.back().easy);
    t->headers = std::move(spare_.back().headers);
    spare_.pop_back();
  }
  if (auto ok = detail::configure_transfer(*t, options_, *this); !ok) {
    complete(std::move(t), std::unexpected(std::move(ok.error())));
    return;
  }
  t->started = Clock::now();
  t->last_activity = t->started;
  // Until connected no limit of ours applies, so the watchdog first looks once curl says so.
  // Runs inside curl's callback on the strand, while this client is alive.
  t->on_connected = [this, id = t->id] { connected_.push_back(id); };
  t->resume = [weak = weak_from_this(), id = t->id] {
    if (auto self = weak.lock()) asio::post(self->strand_, [self, id] { self->unpause(id); });
  };
  Transfer& ref = *t;
  const std::uint64_t id = t->id;
  transfers_.emplace(id, std::move(t));
  active_.store(transfers_.size());
  if (CURLMcode rc = curl_multi_add_handle(multi_.get(), ref.easy.get()); rc != CURLM_OK) {
    auto node = transfers_.extract(id);
    active_.store(transfers_.size());
    complete(std::move(node.mapped()), std::unexpected(detail::make_error(
                                           HttpFailure::dispatch, ConnectorErrorKind::other, HttpErrorReason::other,
                                           std::string("curl refused the request: ") + curl_multi_strerror(rc))));
    return;
  }
}

void HttpClient::Impl::unpause(std::uint64_t id) {
  auto it = transfers_.find(id);
  if (it == transfers_.end() || !it->second->paused) return;
  Transfer& t = *it->second;
  t.paused = false;
  t.last_activity = Clock::now();
  // May hand the held chunk to the sink at once, and so finish the transfer.
  if (const CURLcode rc = curl_easy_pause(t.easy.get(), CURLPAUSE_CONT); rc != CURLE_OK) {
    // The sink refused the held chunk. curl reports that only here and leaves the transfer
    // waiting for bytes that are no longer wanted, so it would end only at a time-out.
    finish(id, detail::finished_result(t, rc));
    arm_connected();
    return;
  }
  drain_messages();
  arm_connected();
}

void HttpClient::Impl::cancel(std::uint64_t id) {
  finish(id, std::unexpected(detail::make_error(HttpFailure::dispatch, ConnectorErrorKind::user,
                                                HttpErrorReason::cancelled, "the request was cancelled")));
}

void HttpClient::Impl::shutdown() {
  closed_ = true;
  while (!transfers_.empty()) {
    finish(transfers_.begin()->first,
           std::unexpected(detail::make_error(HttpFailure::dispatch, ConnectorErrorKind::user,
                                              HttpErrorReason::client_closed, "the client was closed")));
  }
  spare_.clear();
  timer_.cancel();
  timer_due_.reset();
  curl_due_.reset();
  watchdog_.cancel();
  watchdog_due_.reset();
}

void HttpClient::Impl::arm_watchdog(Transfer& t) {
  std::optional<Clock::time_point> due;
  // Waiting for a free connection does not count against the attempt.
  if (t.total_timeout.count() > 0 && t.connected) due = t.connected_at + t.total_timeout;
  if (t.stall_timeout.count() > 0) {
    // Before the connection is up the connect limit governs; look again one stall period later.
    const auto stall_due = (t.connected ? t.last_activity : Clock::now()) + t.stall_timeout;
    due = due ? std::min(*due, stall_due) : stall_due;
  }
  if (!due) {
    drop_deadline(t);
    return;
  }
  // Moved, not dropped: dropping the last deadline would stop the timer only to arm it again.
  if (t.deadline) deadlines_.erase({*t.deadline, t.id});
  t.deadline = *due;
  deadlines_.emplace(*due, t.id);
  if (!watchdog_due_ || *due < *watchdog_due_) arm_watchdog_timer(*due);
}

void HttpClient::Impl::drop_deadline(Transfer& t) noexcept {
  if (!t.deadline) return;
  deadlines_.erase({*t.deadline, t.id});
  t.deadline.reset();
  // A wait left pending would keep an idle executor running until it fires.
  if (deadlines_.empty() && watchdog_due_) {
    watchdog_.cancel();
    watchdog_due_.reset();
  }
}

void HttpClient::Impl::arm_watchdog_timer(Clock::time_point due) {
  watchdog_due_ = due;
  watchdog_.expires_at(due);
  watchdog_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_watchdog_timer();
  });
}

void HttpClient::Impl::on_watchdog_timer() {
  watchdog_due_.reset();
  const auto now = Clock::now();
  // Each transfer looked at either ends or gets a deadline after `now`.
  while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
    const std::uint64_t id = deadlines_.begin()->second;
    deadlines_.erase(deadlines_.begin());
    if (auto it = transfers_.find(id); it != transfers_.end()) it->second->deadline.reset();
    on_watchdog(id);
  }
  if (!deadlines_.empty() && (!watchdog_due_ || deadlines_.begin()->first < *watchdog_due_))
    arm_watchdog_timer(deadlines_.begin()->first);
}

void HttpClient::Impl::on_watchdog(std::uint64_t id) {
  auto it = transfers_.find(id);
  if (it == transfers_.end()) return;
  Transfer& t = *it->second;
  const auto now = Clock::now();
  if (t.total_timeout.count() > 0 && t.connected && now >= t.connected_at + t.total_timeout) {
    finish(id, std::unexpected(detail::make_error(
                   HttpFailure::timeout, ConnectorErrorKind::timeout, HttpErrorReason::total_timeout,
                   "the request took longer than " + std::to_string(t.total_timeout.count()) + " ms")));
    return;
  }
  if (t.stall_timeout.count() > 0 && t.connected && now - t.last_activity >= t.stall_timeout) {
    finish(id, std::unexpected(
                   detail::make_error(HttpFailure::timeout, ConnectorErrorKind::timeout, HttpErrorReason::stall_timeout,
                                      "no data moved for " + std::to_string(t.stall_timeout.count()) + " ms")));
    return;
  }
  arm_watchdog(t);
}

void HttpClient::Impl::finish(std::uint64_t id, HttpResult result) {
  auto node = transfers_.extract(id);
  if (node.empty()) return;
  active_.store(transfers_.size());
  std::unique_ptr<Transfer> t = std::move(node.mapped());
  drop_deadline(*t);
  stop_idle_timer();
  // Removing an unfinished transfer makes curl close its connection rather than reuse it.
  curl_multi_remove_handle(multi_.get(), t->easy.get());
  if (!result) {
    if (t->body_with_head) {
      curl_off_t up = 0;
      if (curl_easy_getinfo(t->easy.get(), CURLINFO_SIZE_UPLOAD_T, &up) == CURLE_OK && up > 0)
        t->body_sent = static_cast<std::uint64_t>(up);
    }
    result.error().request_sent = t->connected && t->body_sent >= t->body_length;
    result.error().sends = t->sends;
  }
  if (!result && result.error().partial == std::nullopt && t->response.status != 0) {
    HttpResponse partial;
    partial.status = t->response.status;
    partial.headers = t->response.headers;
    result.error().partial = std::move(partial);
  }
  if (!t->sink_begun) {
    complete(std::move(t), std::move(result));
    return;
  }
  // The sink may still be writing what it took; the request ends when it is done.
  auto sink = t->sink;
  auto held = std::make_shared<std::unique_ptr<Transfer>>(std::move(t));
  auto outcome = std::make_shared<HttpResult>(std::move(result));
  sink->finish([self = shared_from_this(), held, outcome](std::optional<std::string> failure) {
    asio::post(self->strand_, [self, held, outcome, failure = std::move(failure)] {
      if (failure) {
        if (*outcome) {
          *outcome = std::unexpected(detail::make_error(HttpFailure::dispatch, ConnectorErrorKind::user,
                                                        HttpErrorReason::body_sink_aborted, *failure));
        } else if (outcome->error().reason == HttpErrorReason::body_sink_aborted) {
          outcome->error().message = *failure;
        }
      }
      self->complete(std::move(*held), std::move(*outcome));
    });
  });
}

void HttpClient::Impl::complete(std::unique_ptr<Transfer> t, HttpResult result) {
  auto handler = std::move(t->handler);
  // A handle whose transfer ended well serves the next request; the reset drops every option
  // and pointer of this one. Failed ones are not kept, whatever curl may still hold for them.
  if (result && t->easy && spare_.size() < kSpareHandles) {
    curl_easy_reset(t->easy.get());
    spare_.push_back({std::move(t->easy), std::move(t->headers)});
  }
  t.reset();  // frees the easy handle and the caller's body callbacks here, on the strand
  // Always posted: the awaiting side must never resume inside a curl callback.
  std::move(handler).post(std::move(result));
}

void HttpClient::Impl::drain_messages() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    void* priv = nullptr;
    curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
    auto* t = static_cast<Transfer*>(priv);
    const CURLcode code = msg->data.result;
    HttpResult result = detail::finished_result(*t, code);
    finish(t->id, std::move(result));
  }
}

void HttpClient::Impl::socket_action(curl_socket_t fd, int events) {
  int running = 0;
  curl_multi_socket_action(multi_.get(), fd, events, &running);
  drain_messages();
  arm_connected();
}

void HttpClient::Impl::arm_connected() {
  // Armed once curl has returned and set its own timer (mostly the earlier of the two), so
  // the watchdog's later deadline leaves the reactor's timer as it is.
  for (const std::uint64_t id : connected_)
    if (auto it = transfers_.find(id); it != transfers_.end()) arm_watchdog(*it->second);
  connected_.clear();
}

int HttpClient::Impl::on_socket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
  auto* self = static_cast<Impl*>(userp);
  if (what == CURL_POLL_REMOVE) {
    // The connection goes back to curl's cache, open: it stays registered with the reactor,
    // so reusing it for the next request costs no registering again, but waits for nothing
    // (the next watch looks at its readiness itself). It leaves the reactor when curl closes it.
    if (auto it = self->sockets_.find(fd); it != self->sockets_.end()) {
      it->second->what = 0;
      boost::system::error_code ignored;
      it->second->sd.cancel(ignored);
    }
    return 0;
  }
  self->watch_socket(fd, what);
  return 0;
}

void HttpClient::Impl::watch_socket(curl_socket_t fd, int what) {
  auto it = sockets_.find(fd);
  if (it == sockets_.end()) {
    auto w = std::make_shared<SocketWatch>(strand_, fd);
    boost::system::error_code ec;
    w->sd.assign(fd, ec);
    if (ec) return;  // curl's own time-outs end the transfer
    it = sockets_.emplace(fd, std::move(w)).first;
  }
  it->second->what = what;
  arm(it->second);
}

void HttpClient::Impl::arm(const std::shared_ptr<SocketWatch>& w) {
  short probe = 0;
  auto on_ready = [weak = weak_from_this(), w](int event) {
    return [weak, w, event](boost::system::error_code ec) {
      (event == CURL_CSELECT_IN ? w->reading : w->writing) = false;
      if (w->removed) return;
      auto self = weak.lock();
      if (!self) return;
      if (ec) {
        // Stopped by an idle spell; curl may have asked for this socket again meanwhile.
        if (ec == asio::error::operation_aborted) self->arm(w);
        return;
      }
      self->socket_action(w->fd, event);
      if (!w->removed) self->arm(w);
    };
  };
  if ((w->what & CURL_POLL_IN) && !w->reading) {
    w->reading = true;
    w->sd.async_wait(asio::posix::descriptor_base::wait_read, on_ready(CURL_CSELECT_IN));
    probe |= POLLIN;
  }
  if ((w->what & CURL_POLL_OUT) && !w->writing) {
    w->writing = true;
    w->sd.async_wait(asio::posix::descriptor_base::wait_write, on_ready(CURL_CSELECT_OUT));
    probe |= POLLOUT;
  }
  if (probe == 0) return;
  // The reactor is edge-triggered and a wait is not speculative: readiness that arrived
  // between curl's last read and this wait would be lost, so look once ourselves.
  pollfd p{w->fd, probe, 0};
  if (::poll(&p, 1, 0) <= 0) return;
  int events = 0;
  if (p.revents & (POLLIN | POLLHUP | POLLERR)) events |= CURL_CSELECT_IN;
  if (p.revents & POLLOUT) events |= CURL_CSELECT_OUT;
  if (p.revents & POLLERR) events |= CURL_CSELECT_ERR;
  if (events == 0) return;
  asio::post(strand_, [weak = weak_from_this(), w, events] {
    if (w->removed) return;
    if (auto self = weak.lock()) self->socket_action(w->fd, events);
  });
}

int HttpClient::Impl::on_timer(CURLM*, long timeout_ms, void* userp) {
  auto* self = static_cast<Impl*>(userp);
  const std::uint64_t generation = ++self->timeout_generation_;
  // A timer still armed is left to run out: curl sets and clears a deadline for every request,
  // and re-arming the reactor's timer each time costs a system call.
  self->curl_due_.reset();
  if (timeout_ms < 0) {
    self->stop_idle_timer();
    return 0;
  }
  if (timeout_ms == 0) {
    // Due now (curl asks so for every request it is given): run it right after this handler
    // instead of arming the reactor's timer for it and waking up to find it expired.
    asio::post(self->strand_, [weak = self->weak_from_this(), generation] {
      auto s = weak.lock();
      if (!s || s->timeout_generation_ != generation) return;
      s->socket_action(CURL_SOCKET_TIMEOUT, 0);
      // curl calls again only once its earliest deadline changes, and rounds one less than a
      // millisecond away down to 0: what is still pending then is left to the timer.
      if (s->timeout_generation_ != generation) return;
      long left = -1;
      if (curl_multi_timeout(s->multi_.get(), &left) != CURLM_OK) left = 0;
      if (left >= 0) s->arm_timer(std::chrono::milliseconds(std::max(left, 1L)));
    });
    return 0;
  }
  self->arm_timer(std::chrono::milliseconds(timeout_ms));
  return 0;
}

void HttpClient::Impl::arm_timer(std::chrono::milliseconds after) {
  const auto due = Clock::now() + after;
  curl_due_ = due;
  // One due earlier wakes up, finds curl's deadline still ahead and waits again.
  if (timer_due_ && *timer_due_ <= due) return;
  timer_due_ = due;
  timer_.expires_at(due);
  timer_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
    if (ec) return;  // replaced by an earlier due, or shut down
    auto s = weak.lock();
    if (!s) return;
    s->timer_due_.reset();
    if (!s->curl_due_) return;
    if (const auto now = Clock::now(); now < *s->curl_due_) {
      s->arm_timer(std::chrono::ceil<std::chrono::milliseconds>(*s->curl_due_ - now));
      return;
    }
    s->curl_due_.reset();
    s->socket_action(CURL_SOCKET_TIMEOUT, 0);
  });
}

void HttpClient::Impl::stop_idle_timer() noexcept {
  // Nothing left for the timer to drive: a wait left pending would keep an idle executor running.
  if (curl_due_ || !transfers_.empty() || !timer_due_) return;
  timer_.cancel();
  timer_due_.reset();
}

void HttpClient::Impl::forget_socket(curl_socket_t fd) noexcept {
  if (auto it = sockets_.find(fd); it != sockets_.end()) {
    it->second->detach();
    sockets_.erase(it);
  }
}

void HttpClient::Impl::on_new_socket(curl_socket_t fd) noexcept {
  // A watch still kept for this number belongs to a socket closed without telling us; its
  // registration died with that socket.
  forget_socket(fd);
}

void HttpClient::Impl::on_close_socket(curl_socket_t fd) noexcept {
  forget_socket(fd);  // leaves the reactor while the descriptor is still open
  ::close(fd);
}

void HttpClient::Impl::release_all_sockets() noexcept {
  for (auto& [fd, w] : sockets_) w->detach();
  sockets_.clear();
}

}  // namespace qv::aws::http
