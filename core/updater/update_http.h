// The updater's HTTP: two clients with their redirect rules, the address check every updater
// URL passes, and the one capped GET that reads a body into memory.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"
#include "core/updater/update_bytes.h"
#include "core/updater/updater_config.h"
#include "platform/url/url.h"

namespace qv::aws::http {
class HttpClient;
}

namespace qv::updater {

inline constexpr std::uint64_t kManifestCap = 65536;
inline constexpr std::uint64_t kBundleCap = 536870912;

struct UpdateRedirectRule {
  std::uint64_t max_redirects = 0;
  bool allow_http = false;
  bool same_host_only = false;
};

struct UpdateClient {
  std::shared_ptr<aws::http::HttpClient> http;
  UpdateRedirectRule rule;
  std::string user_agent;
  // One deadline for the whole redirect chain, from the first request to the body's end.
  std::chrono::seconds total_timeout{0};
};

struct UpdateClients {
  std::shared_ptr<const UpdateClient> manifest_client;  // 2 redirects, same host, 20 s
  std::shared_ptr<const UpdateClient> bundle_client;    // 5 redirects, any host, 1,800 s
};

std::expected<UpdateClients, CoreError> build_update_clients(const UpdaterConfig& config,
                                                             boost::asio::any_io_executor executor);

// None to follow the redirect to `next`, or why not; `chain` holds every address requested so
// far, the first one first.
std::optional<std::string> update_redirect_policy(const UpdateRedirectRule& rule, std::span<const url::Url> chain,
                                                  const url::Url& next);

bool is_allowed_update_scheme(const url::Url& address, bool allow_http);
std::expected<url::Url, CoreError> check_update_url(std::string_view text, bool allow_http);

// Bytes received so far and the declared length; called once with 0 when the answer is taken.
using UpdateProgressObserver = std::function<void(std::uint64_t received, std::optional<std::uint64_t> declared)>;

// Every failure is UpdateUnavailable (CheckFailed) with a text naming `label`.
boost::asio::awaitable<std::expected<UpdateBytes, CoreError>> fetch_capped(const UpdateClient& client,
                                                                           const url::Url& address,
                                                                           std::string_view label, std::uint64_t cap,
                                                                           UpdateProgressObserver observer = {});

}  // namespace qv::updater
