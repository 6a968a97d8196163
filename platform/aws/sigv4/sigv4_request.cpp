/*
 * Derives from a request description the host, path, query and URL text that go on the wire, and
 * hashes bodies for it. The parts are stored raw and percent-encoded here once, so a caller that
 * encodes them first would get "%2520" for a space.
 */
#include "platform/aws/sigv4/sigv4_request.h"

#include "platform/aws/sigv4/uri_encode.h"
#include "platform/crypto/crypto.h"

namespace qv::aws {

std::string host_header_value(const SignableRequest& req) {
  const bool default_port =
      !req.port || (req.scheme == "https" && *req.port == 443) || (req.scheme == "http" && *req.port == 80);
  if (default_port) return req.host;
  return req.host + ":" + std::to_string(*req.port);
}

std::string encoded_path(const SignableRequest& req) {
  if (req.path.empty()) return "/";
  return uri_encode(req.path, /*keep_slash=*/true);
}

std::string encoded_query(const SignableRequest& req) {
  std::string out;
  for (const QueryParam& p : req.query) {
    if (!out.empty()) out.push_back('&');
    out += uri_encode(p.name, false);
    // An empty value leaves a bare "acl" in the URL, while the canonical query writes "acl=" for
    // it.
    if (!p.value.empty()) {
      out.push_back('=');
      out += uri_encode(p.value, false);
    }
  }
  return out;
}

std::string request_url(const SignableRequest& req) {
  std::string url = req.scheme + "://" + host_header_value(req) + encoded_path(req);
  const std::string query = encoded_query(req);
  if (!query.empty()) url += "?" + query;
  return url;
}

std::string payload_sha256_hex(std::string_view body) { return hex_lower(sha256(body)); }

}  // namespace qv::aws
