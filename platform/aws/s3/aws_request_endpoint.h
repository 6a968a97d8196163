// Where requests of one service go, and how the URL of one request is formed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/aws/s3/aws_failure.h"
#include "platform/aws/sigv4/sigv4_request.h"

namespace qv::aws {

struct Endpoint {
  std::string region;
  // A custom endpoint such as "https://minio.example:9000" (a base path is kept).
  std::optional<std::string> url;
  // Only with a custom endpoint: every bucket goes into the path.
  bool force_path_style = false;
  // Plain http is accepted only for a loopback host and only when this is set.
  bool allow_loopback_http = false;
};

// Scheme, host, port and base path of an endpoint URL.
struct EndpointBase {
  std::string scheme;
  std::string host;  // "[::1]" for IPv6
  std::optional<std::uint16_t> port;
  std::string base_path;  // "" or "/prefix" without a trailing '/'
};

// Construction failure for a malformed URL or for http that is not allowed.
std::expected<EndpointBase, AwsFailure> parse_endpoint_url(std::string_view url, bool allow_loopback_http);

bool is_loopback_host(std::string_view host);

// Whether two endpoints reach one S3 service, where a bucket name means one bucket: two custom
// endpoints of the same scheme, host, port and base path, or two AWS endpoints of one partition.
bool same_s3_service(const Endpoint& a, const Endpoint& b);

// The DNS suffix of the region's partition: "amazonaws.com", "amazonaws.com.cn" for China,
// or the suffix of an isolated partition.
std::string_view partition_dns_suffix(std::string_view region);

// True when the bucket may be put into the host name (virtual-hosted addressing).
bool bucket_is_virtual_hostable(std::string_view bucket, bool https);

// The S3 request target (method "GET", no query) for a bucket and key; both may be empty.
std::expected<SignableRequest, AwsFailure> s3_target(const Endpoint& endpoint, std::string_view bucket,
                                                     std::string_view key);

// The STS target: the custom endpoint, else the regional STS endpoint.
std::expected<SignableRequest, AwsFailure> sts_target(const Endpoint& endpoint);

AwsFailure construction_failure(std::string message);

}  // namespace qv::aws
