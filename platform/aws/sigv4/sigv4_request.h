// A description of one HTTP request, as it is signed and then sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::aws {

// SHA-256 of the empty payload, and the marker S3 accepts instead of a hash.
inline constexpr std::string_view kEmptyPayloadSha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
inline constexpr std::string_view kUnsignedPayload = "UNSIGNED-PAYLOAD";

struct QueryParam {
  std::string name;   // raw, not percent-encoded
  std::string value;  // raw; empty is sent as a bare name
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct SignableRequest {
  std::string method = "GET";
  std::string scheme = "https";
  std::string host;                   // as in the authority, e.g. "[::1]" for IPv6
  std::optional<std::uint16_t> port;  // none: the scheme's default
  std::string path = "/";             // raw bytes of the path, starting with '/'
  std::vector<QueryParam> query;      // in the order they are sent
  std::vector<HttpHeader> headers;    // without Host; the transport derives it
  // Lower-case hex SHA-256 of the body, or kUnsignedPayload.
  std::string payload_sha256 = std::string(kEmptyPayloadSha256);
};

// "host" or "host:port" when the port is not the scheme's default.
std::string host_header_value(const SignableRequest& req);
// The path as sent: every byte but unreserved ones and '/' percent-encoded.
std::string encoded_path(const SignableRequest& req);
// The query as sent, in request order, without '?'.
std::string encoded_query(const SignableRequest& req);
// scheme://host[:port]/path[?query]
std::string request_url(const SignableRequest& req);

// Lower-case hex SHA-256 of a body, for payload_sha256.
std::string payload_sha256_hex(std::string_view body);

}  // namespace qv::aws
