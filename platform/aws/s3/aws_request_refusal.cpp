/*
 * Marks failures that the endpoint itself causes and finds that mark again later.
 * note_endpoint_refusal judges a Dispatch failure by its transport reason and a Service failure by
 * its redirect status and Location, then adds an EndpointRefusal to the chain of causes.
 * endpoint_refusal_in walks that chain, so it finds a refusal only after the failure has been
 * noted. Hosts are lower-cased before they are compared or stored.
 */
#include "platform/aws/s3/aws_request_refusal.h"

#include <algorithm>
#include <optional>

#include "platform/aws/s3/aws_request.h"
#include "platform/aws/s3/aws_request_failure.h"

namespace qv::aws {
namespace {

constexpr std::size_t kMaxHost = 253;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Both character tests expect text that has already been through lower(); capitals would be
// refused.
bool host_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }
bool ipv6_char(char c) { return (c >= 'a' && c <= 'f') || (c >= '0' && c <= '9') || c == ':' || c == '.'; }

// The host an absolute Location names, lower-cased; none for a relative one or one that is not a
// plain host name or address (the host is shown to the user, so nothing else passes).
std::optional<std::string> location_host(std::string_view location) {
  std::size_t start;
  // A location such as "//other.example/x" has no scheme but still names a host.
  if (location.starts_with("//")) {
    start = 2;
  } else {
    const std::size_t sep = location.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    if (!std::all_of(location.begin(), location.begin() + static_cast<std::ptrdiff_t>(sep),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }))
      return std::nullopt;
    start = sep + 3;
  }
  std::string_view authority = location.substr(start);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string host;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    // A closing bracket at index 1 means "[]", which holds no address.
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    host = lower(authority.substr(0, close + 1));
    if (!std::all_of(host.begin() + 1, host.end() - 1, ipv6_char)) return std::nullopt;
  } else {
    // The port is dropped, so a redirect to another port of the same host does not count as going
    // elsewhere.
    host = lower(authority.substr(0, authority.find(':')));
    if (!std::all_of(host.begin(), host.end(), host_char)) return std::nullopt;
  }
  if (host.empty() || host.size() > kMaxHost) return std::nullopt;
  return host;
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::shared_ptr<const FailureCause> refusal(EndpointRefusal::Kind kind, std::string host,
                                            std::shared_ptr<const FailureCause> next) {
  return std::make_shared<EndpointRefusal>(kind, std::move(host), std::move(next));
}

}  // namespace

std::string EndpointRefusal::describe() const {
  switch (kind_) {
    case Kind::certificate_untrusted:
      return "the certificate of " + host_ + " is not trusted";
    case Kind::trust_unreadable:
      return "the trusted certificates could not be loaded";
    case Kind::redirect_to_host:
      return "redirected to " + host_ + ", not followed";
    case Kind::redirect:
      return "a redirect from " + host_ + ", not followed";
  }
  return "endpoint refused";
}

void note_endpoint_refusal(AwsFailure& failure, const AwsClientConfig& config, std::string_view host) {
  if (failure.failure_class == FailureClass::Dispatch) {
    const auto* transport = dynamic_cast<const HttpErrorCause*>(failure.cause.get());
    // Only the outermost cause is examined; a dispatch failure with another kind of cause is left
    // alone.
    if (!transport) return;
    using R = http::HttpErrorReason;
    const R reason = transport->error().reason;
    if (reason != R::certificate_untrusted && reason != R::trust_unreadable) return;
    const auto kind = reason == R::certificate_untrusted ? EndpointRefusal::Kind::certificate_untrusted
                                                         : EndpointRefusal::Kind::trust_unreadable;
    // The existing cause is const and may be shared, so a new one is built from a copy of its
    // error with the refusal behind it. The outermost cause thus remains an HttpErrorCause for
    // code that looks for one.
    failure.cause = std::make_shared<HttpErrorCause>(transport->error(), refusal(kind, lower(host), nullptr));
    return;
  }
  // Only a custom endpoint's redirects are judged here: AWS's own name the region in every one.
  if (failure.failure_class != FailureClass::Service || !failure.response || !config.endpoint.url) return;
  if (!is_redirect(failure.response->status)) return;
  const std::string from = lower(host);
  std::optional<std::string> to;
  if (auto location = failure.response->headers.get("Location")) to = location_host(*location);
  // A missing or unreadable Location leaves `to` empty and is treated like a redirect that stays
  // on the same host.
  const bool elsewhere = to && *to != from;
  const bool s3 = config.service == "s3" || config.service.empty();
  // An empty service name counts as S3. A 307 from the endpoint's own host that carries
  // x-amz-bucket-region is left unmarked, while the same answer pointing to another host is still
  // a refusal.
  if (!elsewhere && s3 && bucket_region(*failure.response)) return;  // a region redirect
  // Here the refusal goes in front and the earlier cause, if there is one, follows it.
  failure.cause = elsewhere ? refusal(EndpointRefusal::Kind::redirect_to_host, std::move(*to), failure.cause)
                            : refusal(EndpointRefusal::Kind::redirect, from, failure.cause);
}

const EndpointRefusal* endpoint_refusal_in(const AwsFailure& failure) {
  const FailureCause* cause = failure.cause.get();
  // next() returns a shared pointer by value, so it is held while its raw pointer is in use. The
  // depth limit of 16 ends the walk even if the chain were circular.
  std::shared_ptr<const FailureCause> held;
  for (int depth = 0; cause && depth < 16; ++depth) {
    if (const auto* found = dynamic_cast<const EndpointRefusal*>(cause)) return found;
    held = cause->next();
    cause = held.get();
  }
  return nullptr;
}

}  // namespace qv::aws
