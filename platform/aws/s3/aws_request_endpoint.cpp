/*
 * Works out the scheme, host, port and path of S3 and STS requests. A custom URL is normalised by
 * parse_endpoint_url; without one, the host is built from the region and partition_dns_suffix.
 * s3_target then puts the bucket into the host name or the path, as bucket_is_virtual_hostable and
 * the endpoint allow, and appends the key. Bad input comes back as a construction failure, before
 * anything is sent.
 */
#include "platform/aws/s3/aws_request_endpoint.h"

#include <cctype>
#include <charconv>

namespace qv::aws {

AwsFailure construction_failure(std::string message) {
  AwsFailure f;
  f.failure_class = FailureClass::Construction;
  f.message = std::move(message);
  return f;
}

bool is_loopback_host(std::string_view host) {
  // The comparison is exact, so the host must already be lower-cased and an IPv6 address must keep
  // its brackets, as parse_endpoint_url leaves them.
  if (host == "localhost" || host.ends_with(".localhost") || host == "[::1]") return true;
  // The prefix alone would also match a DNS name such as "127.0.0.1.example.com", so the rest must
  // be digits with exactly three dots.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

std::string_view partition_dns_suffix(std::string_view region) {
  struct Partition {
    std::string_view prefix;
    std::string_view suffix;
  };
  // GovCloud (us-gov-) shares the commercial suffix.
  static constexpr Partition kPartitions[] = {
      {"cn-", "amazonaws.com.cn"},    {"us-iso-", "c2s.ic.gov"},      {"us-isob-", "sc2s.sgov.gov"},
      {"eu-isoe-", "cloud.adc-e.uk"}, {"us-isof-", "csp.hci.ic.gov"},
  };
  // The closing dash in each prefix keeps "us-iso-" from matching "us-isob-east-1", so the order
  // of the table does not matter.
  for (const auto& p : kPartitions)
    if (region.starts_with(p.prefix)) return p.suffix;
  return "amazonaws.com";
}

std::expected<EndpointBase, AwsFailure> parse_endpoint_url(std::string_view url, bool allow_loopback_http) {
  EndpointBase b;
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::unexpected(construction_failure("endpoint URL has no scheme"));
  b.scheme = std::string(url.substr(0, sep));
  for (auto& c : b.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (b.scheme != "https" && b.scheme != "http")
    return std::unexpected(construction_failure("endpoint URL scheme must be https"));
  auto rest = url.substr(sep + 3);
  auto slash = rest.find_first_of("/?#");
  auto authority = rest.substr(0, slash);
  auto path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  if (path.find_first_of("?#") != std::string_view::npos)
    return std::unexpected(construction_failure("endpoint URL must not have a query or fragment"));
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return std::unexpected(construction_failure("endpoint URL has no usable host"));
  std::string_view host = authority, port;
  // Bracketed addresses come first because they contain colons themselves: splitting "[::1]" at
  // its last colon would cut the address. The brackets stay part of the host, and host_is_ip
  // relies on them.
  if (authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(construction_failure("endpoint URL host is malformed"));
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::unexpected(construction_failure("endpoint URL host is malformed"));
      port = after.substr(1);
    }
  } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected(construction_failure("endpoint URL has no usable host"));
  b.host.reserve(host.size());
  for (char c : host) b.host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!port.empty()) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    // from_chars stops at the first character that is not a digit, so the end pointer must be
    // checked too, or "80x" would pass as 80.
    if (ec != std::errc{} || p != port.data() + port.size() || v == 0 || v > 65535)
      return std::unexpected(construction_failure("endpoint URL port is malformed"));
    if (!((b.scheme == "https" && v == 443) || (b.scheme == "http" && v == 80))) b.port = static_cast<std::uint16_t>(v);
  }
  while (path.ends_with('/')) path.remove_suffix(1);
  b.base_path = std::string(path);
  // This check needs the lower-cased scheme and host, so it comes after both are filled in.
  if (b.scheme == "http" && !(allow_loopback_http && is_loopback_host(b.host)))
    return std::unexpected(construction_failure("plain http is allowed only for a loopback endpoint"));
  return b;
}

bool same_s3_service(const Endpoint& a, const Endpoint& b) {
  // A custom endpoint and an AWS one are treated as different services without looking further.
  if (a.url.has_value() != b.url.has_value()) return false;
  // Bucket names are unique within a partition, whichever region a client talks to. GovCloud
  // shares the commercial suffix and so counts as one with it: at worst a move is refused.
  if (!a.url) return partition_dns_suffix(a.region) == partition_dns_suffix(b.region);
  // Loopback http is allowed here whatever the endpoints' own flags say, because the URLs are only
  // compared. If either one does not parse, equal text decides.
  auto left = parse_endpoint_url(*a.url, true);
  auto right = parse_endpoint_url(*b.url, true);
  if (!left || !right) return *a.url == *b.url;
  return left->scheme == right->scheme && left->host == right->host && left->port == right->port &&
         left->base_path == right->base_path;
}

namespace {

bool looks_like_ipv4(std::string_view s) {
  int dots = 0;
  for (char c : s) {
    if (c == '.')
      ++dots;
    else if (c < '0' || c > '9')
      return false;
  }
  return dots == 3;
}

bool host_is_ip(std::string_view host) { return host.starts_with('[') || looks_like_ipv4(host); }

}  // namespace

bool bucket_is_virtual_hostable(std::string_view bucket, bool https) {
  if (bucket.size() < 3 || bucket.size() > 63 || looks_like_ipv4(bucket)) return false;
  // Starting as if after a dot lets the tests for doubled separators catch a leading dot or dash
  // as well. Over http "my.logs" passes while "my..logs", "my-.logs" and "my.-logs" do not; over
  // https all four are refused.
  char prev = '.';
  for (char c : bucket) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c == '.') {
      // A dotted name breaks the wildcard certificate, so https keeps it in the path.
      if (https || prev == '.' || prev == '-') return false;
    } else if (c == '-') {
      if (prev == '.') return false;
    } else if (!alnum) {
      return false;
    }
    prev = c;
  }
  return bucket.front() != '-' && bucket.back() != '-' && bucket.back() != '.';
}

std::expected<SignableRequest, AwsFailure> s3_target(const Endpoint& endpoint, std::string_view bucket,
                                                     std::string_view key) {
  EndpointBase base;
  bool path_style = false;
  if (endpoint.url) {
    auto b = parse_endpoint_url(*endpoint.url, endpoint.allow_loopback_http);
    if (!b) return std::unexpected(b.error());
    base = std::move(*b);
    // A bucket label cannot be put in front of an IP address, and a base path already places the
    // service below the root, so both force path style.
    path_style = endpoint.force_path_style || host_is_ip(base.host) || !base.base_path.empty();
  } else {
    if (endpoint.region.empty()) return std::unexpected(construction_failure("no region for the S3 endpoint"));
    base.scheme = "https";
    base.host = "s3." + endpoint.region + "." + std::string(partition_dns_suffix(endpoint.region));
  }
  // Without a bucket, the first segment of the key would stand where path style puts the bucket
  // name.
  if (!key.empty() && bucket.empty()) return std::unexpected(construction_failure("an object key needs a bucket"));
  // In path style a slash would split the name into a bucket and the start of a key.
  if (!bucket.empty() && bucket.find('/') != std::string_view::npos)
    return std::unexpected(construction_failure("bucket name contains '/'"));
  SignableRequest r;
  r.scheme = base.scheme;
  r.port = base.port;
  r.path = base.base_path;
  if (bucket.empty()) {
    r.host = base.host;
  } else if (path_style || !bucket_is_virtual_hostable(bucket, base.scheme == "https")) {
    r.host = base.host;
    r.path += "/" + std::string(bucket);
  } else {
    r.host = std::string(bucket) + "." + base.host;
  }
  r.path += "/";
  // The key is appended as it stands; no percent-encoding happens here.
  r.path += key;
  if (!bucket.empty() && key.empty() && r.path.size() > 1 && r.path.ends_with("/") && r.path != "/") {
    // Bucket-level requests in path style address "/bucket" without a trailing slash.
    if (r.host == base.host) r.path.pop_back();
  }
  return r;
}

std::expected<SignableRequest, AwsFailure> sts_target(const Endpoint& endpoint) {
  SignableRequest r;
  if (endpoint.url) {
    auto b = parse_endpoint_url(*endpoint.url, endpoint.allow_loopback_http);
    if (!b) return std::unexpected(b.error());
    r.scheme = b->scheme;
    r.host = b->host;
    r.port = b->port;
    // The base path was stored without its trailing slash, so one is put back: "/sts" is requested
    // as "/sts/".
    r.path = b->base_path.empty() ? "/" : b->base_path + "/";
  } else {
    if (endpoint.region.empty()) return std::unexpected(construction_failure("no region for the STS endpoint"));
    r.scheme = "https";
    r.host = "sts." + endpoint.region + "." + std::string(partition_dns_suffix(endpoint.region));
  }
  return r;
}

}  // namespace qv::aws
