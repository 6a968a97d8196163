/*
 * Fetches updater files over HTTP into memory, within a byte cap and a time limit.
 * build_update_clients makes two clients that differ in redirect rule and total time, and
 * fetch_capped uses one of them for a request. It follows redirects itself, asking
 * update_redirect_policy before each hop, and gives every request a fresh CappedSink. The sink and
 * the loop share flags: the sink records why it refused a body, and the loop turns that into the
 * error the caller sees.
 */
#include "core/updater/update_http.h"

#include <boost/asio/this_coro.hpp>

#include <array>
#include <charconv>
#include <vector>

#include "core/log/log.h"
#include "platform/aws/http/http_client.h"
#include "platform/aws/http/http_response_sink.h"

namespace qv::updater {
namespace {

constexpr std::string_view kHttpTarget = "quorvane_core::updater::http";
// Bounds what a declared length alone can make the sink reserve. A body declared as 300 MiB starts
// with 1 MiB and grows as bytes really arrive.
constexpr std::size_t kMaxReserve = 1048576;

CoreError fetch_failure(std::string text) {
  return CoreError::update_unavailable(UpdateUnavailableReason::CheckFailed, std::move(text));
}

// A failure to build is logged with its cause, while the caller gets a general Internal error. The
// total time goes into the client as well as the HTTP options because fetch_capped computes its
// own deadline from it.
std::expected<std::shared_ptr<const UpdateClient>, CoreError> make_update_client(
    const UpdaterConfig& config, UpdateRedirectRule rule, std::chrono::seconds total_timeout,
    const boost::asio::any_io_executor& executor) {
  aws::http::HttpClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.total_timeout = total_timeout;
  options.allow_plain_http = rule.allow_http;
  options.trust = aws::http::tls_stack_trust();
  if (config.ca_file) options.trust.ca_file = config.ca_file;
  auto http = aws::http::HttpClient::create(executor, options);
  if (!http) {
    QV_ERROR(kHttpTarget, "could not build the updater HTTP client", log::display("err", http.error().message));
    return std::unexpected(CoreError::internal("Could not start the update check."));
  }
  auto client = std::make_shared<UpdateClient>();
  client->http = std::make_shared<aws::http::HttpClient>(std::move(*http));
  client->rule = rule;
  client->user_agent = config.user_agent;
  client->total_timeout = total_timeout;
  return client;
}

// None when a Transfer-Encoding is present, since that framing overrides Content-Length, and none
// for text that is not wholly a number that fits: "12a" gives none. The value serves the early cap
// check, the reservation and progress; write still counts the real bytes.
std::optional<std::uint64_t> declared_length(const aws::http::HttpResponse& head) {
  if (head.headers.contains("Transfer-Encoding")) return std::nullopt;
  auto value = head.headers.get("Content-Length");
  if (!value || value->empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return n;
}

// Takes a 2xx body into memory under the cap, reporting to the observer as it goes.
class CappedSink final : public aws::http::ResponseSink {
 public:
  CappedSink(std::uint64_t cap, UpdateProgressObserver observer) : cap_(cap), observer_(std::move(observer)) {}

  // Starts from an empty buffer each time it is called. The flags are set before an error is
  // returned because fetch_capped reads them, not the error text, to choose its message.
  std::expected<void, std::string> begin(const aws::http::HttpResponse& head) override {
    bytes_ = UpdateBytes();
    began_ = true;
    declared_ = declared_length(head);
    if (declared_ && *declared_ > cap_) {
      over_cap_ = true;
      return std::unexpected(std::string("the declared length is over the cap"));
    }
    if (declared_ && !bytes_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*declared_, kMaxReserve)))) {
      out_of_memory_ = true;
      return std::unexpected(std::string("no memory for the body"));
    }
    if (observer_) observer_(0, declared_);
    return {};
  }

  Take write(std::span<const std::byte> chunk, std::function<void()>) override {
    // Checked before copying, so the bytes held never pass the cap. With a cap of 65536 and 65000
    // bytes held, a chunk of 536 is taken and one of 537 refused.
    if (bytes_.size() + chunk.size() > cap_) {
      over_cap_ = true;
      return Take::failed;
    }
    if (!bytes_.append(chunk)) {
      out_of_memory_ = true;
      return Take::failed;
    }
    if (observer_) observer_(bytes_.size(), declared_);
    return Take::taken;
  }

  bool began() const { return began_; }
  bool over_cap() const { return over_cap_; }
  bool out_of_memory() const { return out_of_memory_; }
  // Leaves the sink empty, so it is for one call at the end.
  UpdateBytes take() { return std::move(bytes_); }

 private:
  std::uint64_t cap_;
  UpdateProgressObserver observer_;
  UpdateBytes bytes_;
  std::optional<std::uint64_t> declared_;
  bool began_ = false;
  bool over_cap_ = false;
  bool out_of_memory_ = false;
};

// Other 3xx answers, such as 304, are not followed and end as an HTTP status error in
// fetch_capped.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A Location against the address that answered with it, by the URL parser's own rules.
std::optional<url::Url> resolve_location(const url::Url& base, std::string_view location) {
  auto resolved = url::Url::parse(location, base);
  if (!resolved) return std::nullopt;
  return *resolved;
}

}  // namespace

std::expected<UpdateClients, CoreError> build_update_clients(const UpdaterConfig& config,
                                                             boost::asio::any_io_executor executor) {
  // The braces fill UpdateRedirectRule in order: max_redirects, allow_http, same_host_only.
  auto manifest = make_update_client(config, {2, config.allow_http, true}, std::chrono::seconds(20), executor);
  if (!manifest) return std::unexpected(manifest.error());
  auto bundle = make_update_client(config, {5, config.allow_http, false}, std::chrono::seconds(1800), executor);
  if (!bundle) return std::unexpected(bundle.error());
  return UpdateClients{std::move(*manifest), std::move(*bundle)};
}

std::optional<std::string> update_redirect_policy(const UpdateRedirectRule& rule, std::span<const url::Url> chain,
                                                  const url::Url& next) {
  // The chain includes the first address, so its size is one more than the redirects already
  // followed. With a limit of 2, sizes 1 and 2 pass and size 3 is refused: exactly two redirects
  // are followed.
  if (chain.size() > rule.max_redirects) return "too many redirects";
  if (!is_allowed_update_scheme(next, rule.allow_http)) return "redirected to a non-HTTPS URL";
  // Compared with the first address rather than the latest one, so a series of hops cannot drift
  // to another host.
  if (rule.same_host_only && !chain.empty() && chain.front().host_record()) {
    if (!next.host_record() || next.hostname() != chain.front().hostname()) return "redirected to another host";
  }
  return std::nullopt;
}

// Schemes other than https and http are refused whatever allow_http says.
bool is_allowed_update_scheme(const url::Url& address, bool allow_http) {
  if (address.scheme() == "https") return true;
  return address.scheme() == "http" && allow_http;
}

// Both refusals are verification failures, unlike the fetch errors, which say the update is
// unavailable.
std::expected<url::Url, CoreError> check_update_url(std::string_view text, bool allow_http) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return std::unexpected(CoreError::update_verification_failed("The update location is not a valid URL."));
  if (!is_allowed_update_scheme(*parsed, allow_http)) {
    return std::unexpected(CoreError::update_verification_failed("Updates are only accepted over HTTPS."));
  }
  return *parsed;
}

boost::asio::awaitable<std::expected<UpdateBytes, CoreError>> fetch_capped(const UpdateClient& client,
                                                                           const url::Url& address,
                                                                           std::string_view label, std::uint64_t cap,
                                                                           UpdateProgressObserver observer) {
  const std::string name(label);
  auto no_response = [&](std::string_view err) {
    QV_WARN(kHttpTarget, "update request failed", log::display("err", std::string(err)), log::field("label", name));
    return std::unexpected(fetch_failure("Could not reach the update server (" + name + ")."));
  };
  // Fixed once, before the loop, so redirects do not renew the time. If the limit is 20 s and the
  // first hop takes 15 s, the next request gets 5 s.
  const auto deadline = std::chrono::steady_clock::now() + client.total_timeout;
  std::vector<url::Url> chain{address};
  // No declarations inside if-statements here: g++ 12 destroys a coroutine's locals twice when
  // a co_return leaves one.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) co_return no_response("the time for the request ran out");
    // One sink for each request keeps a redirect answer's bytes and flags out of the next one.
    // This reference stays here so the flags can be read after send returns.
    auto sink = std::make_shared<CappedSink>(cap, observer);
    aws::http::HttpRequest request;
    request.url = chain.back().href();
    request.headers.set("User-Agent", client.user_agent);
    request.response_sink = sink;
    request.total_timeout = left;
    request.declared_limit = cap;  // judged at the headers, even when no body byte follows
    auto result = co_await client.http->send(std::move(request));
    const bool declared_over = !result && result.error().reason == aws::http::HttpErrorReason::body_too_large;
    // Tested before the general failure below, so an oversized body gets its own message instead
    // of being reported as interrupted.
    if (sink->over_cap() || declared_over)
      co_return std::unexpected(fetch_failure("The " + name + " is larger than this app will accept."));
    if (!result) {
      // began() tells a request that got no usable answer from a download that broke off midway.
      // Running out of memory is grouped with the first kind.
      if (!sink->began() || sink->out_of_memory()) co_return no_response(result.error().message);
      QV_WARN(kHttpTarget, "update download interrupted", log::display("err", result.error().message),
              log::field("label", name));
      co_return std::unexpected(fetch_failure("The " + name + " download was interrupted."));
    }
    const std::uint16_t status = result->status;
    const auto location = result->headers.get("Location");
    // A redirect status without a Location falls through to the status check and is reported as
    // that HTTP status.
    if (is_redirect(status) && location) {
      {
        auto next = resolve_location(chain.back(), *location);
        if (!next) co_return no_response("redirected to an address that is not a URL");
        const auto refusal = update_redirect_policy(client.rule, chain, *next);
        if (refusal) co_return no_response(*refusal);
        // The back of the chain is the address requested next and the base for a relative
        // Location; the front remains the original address for the host rule.
        chain.push_back(std::move(*next));
        continue;
      }
    }
    if (status < 200 || status > 299) {
      co_return std::unexpected(
          fetch_failure("The update server returned HTTP " + std::to_string(status) + " for the " + name + "."));
    }
    co_return sink->take();
  }
}

}  // namespace qv::updater
