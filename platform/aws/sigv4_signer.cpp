/*
 * Signs a request either in its headers or as a presigned URL. Both ways validate first, pick the
 * headers to sign, fix the timestamp and scope, and then share finish, which builds the canonical
 * request, hashes it into the string to sign and signs that with the daily key. They differ in
 * where the signing parameters travel: sign_request changes the caller's request, while
 * presign_request works on copies and puts them in the query. What is signed must be what is sent,
 * so the same strings feed both the signature and the output.
 */
#include "platform/aws/sigv4_signer.h"

#include <algorithm>
#include <array>

#include "platform/aws/crypto.h"
#include "platform/aws/sigv4_canonical.h"
#include "platform/aws/sigv4_signing_key.h"
#include "platform/aws/uri_encode.h"

namespace qv::aws {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
// 604800 seconds; the bound itself is accepted.
constexpr std::chrono::seconds kMaxPresignLifetime{7 * 24 * 3600};

// ASCII only: header names are ASCII, and the locale must not matter.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// The canonical request is split by line feeds, so a control character in a value could shift its
// fields. Tab passes because canonical_header_value folds it into a space. Bytes from 0x80 up pass
// too, being compared as unsigned.
bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 && c != '\t'; }) ||
         s.find('\x7f') != std::string_view::npos;
}

// Text that goes into the credential scope or the Authorization header as is.
bool is_scope_part(std::string_view s) {
  // '/' divides the credential scope, while ',' and '=' divide the Authorization fields; any of
  // them inside a part would make the text ambiguous.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '/' && c != ',' && c != '=';
  });
}

bool is_payload_hash(std::string_view h) {
  if (h == kUnsignedPayload) return true;
  // Upper-case hex is refused, as this text enters the canonical request unchanged and a different
  // case would give a different signature.
  return h.size() == 64 && std::all_of(h.begin(), h.end(), [](unsigned char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::unexpected<SigningError> invalid(SigningErrorCode code, std::string message) {
  return std::unexpected(SigningError{code, std::move(message)});
}

// Runs before anything is built or changed, and the first failed check decides the error. The
// later steps rely on it: names are non-empty tokens, Host is absent from the headers, and the
// scope parts hold no separators.
std::expected<void, SigningError> validate(const SignableRequest& req, const SigningParams& p) {
  using enum SigningErrorCode;
  if (!is_token(req.method)) return invalid(kInvalidRequest, "method is not an HTTP token");
  // The port travels separately; a ':' belongs only inside an IPv6 literal.
  const bool ipv6 = req.host.starts_with('[') && req.host.ends_with(']');
  if (req.host.empty() || has_control(req.host) ||
      req.host.find_first_of(" /?#@\\") != std::string::npos ||
      (!ipv6 && req.host.find_first_of(":[]") != std::string::npos)) {
    return invalid(kInvalidRequest, "host is empty or not a host name");
  }
  if (req.scheme != "https" && req.scheme != "http") {
    return invalid(kInvalidRequest, "scheme is neither https nor http");
  }
  // An empty path is allowed here.
  if (!req.path.empty() && req.path.front() != '/') {
    return invalid(kInvalidRequest, "path does not start with '/'");
  }
  for (const HttpHeader& h : req.headers) {
    if (!is_token(h.name)) return invalid(kInvalidRequest, "header name is not an HTTP token");
    if (has_control(h.value)) return invalid(kInvalidRequest, "header value has control characters");
    if (lower(h.name) == "host") return invalid(kInvalidRequest, "Host comes from host and port");
  }
  if (!is_payload_hash(req.payload_sha256)) {
    return invalid(kInvalidRequest, "payload hash is neither hex SHA-256 nor UNSIGNED-PAYLOAD");
  }
  if (!is_scope_part(p.region) || !is_scope_part(p.service)) {
    return invalid(kInvalidRequest, "region or service is empty or has reserved characters");
  }
  if (!is_scope_part(p.credentials.access_key_id) || p.credentials.secret_access_key.empty()) {
    return invalid(kInvalidCredentials, "access key id or secret access key is missing or malformed");
  }
  if (has_control(p.credentials.session_token)) {
    return invalid(kInvalidCredentials, "session token has control characters");
  }
  return {};
}

// Expects a name already in lower case, as the comparison is exact.
bool is_signer_header(std::string_view lower_name) {
  static constexpr std::array<std::string_view, 4> kOwn = {
      "authorization", "x-amz-date", "x-amz-content-sha256", "x-amz-security-token"};
  return std::find(kOwn.begin(), kOwn.end(), lower_name) != kOwn.end();
}

// Headers a proxy or the transport may add, drop or rewrite.
bool is_unsigned_by_default(std::string_view lower_name) {
  static constexpr std::array<std::string_view, 11> kSkip = {
      "user-agent", "expect",  "transfer-encoding", "x-amzn-trace-id", "connection",
      "keep-alive", "te",      "trailer",           "upgrade",         "proxy-authorization",
      "proxy-connection"};
  return std::find(kSkip.begin(), kSkip.end(), lower_name) != kSkip.end();
}

// The request headers (without the signer's own) that go into the signature.
std::expected<std::vector<HttpHeader>, SigningError> headers_to_sign(
    const SignableRequest& req, const SigningParams& p) {
  std::vector<HttpHeader> out;
  // An explicit list replaces the default filter, so it can include a header such as user-agent
  // that is otherwise skipped. An empty list is valid and leaves just the headers the signer adds.
  if (p.signed_headers) {
    for (const std::string& wanted : *p.signed_headers) {
      const std::string name = lower(wanted);
      // These are added by the callers, so naming them is neither an error nor a reason to look
      // for them in the request.
      if (name == "host" || is_signer_header(name)) continue;
      bool found = false;
      // No early exit: a repeated header must be signed with all its values, which
      // canonical_headers then joins with commas.
      for (const HttpHeader& h : req.headers) {
        if (lower(h.name) == name) {
          out.push_back(h);
          found = true;
        }
      }
      if (!found) {
        return invalid(SigningErrorCode::kInvalidRequest,
                       "a header chosen for signing is not in the request");
      }
    }
    return out;
  }
  for (const HttpHeader& h : req.headers) {
    const std::string name = lower(h.name);
    if (!is_signer_header(name) && !is_unsigned_by_default(name)) out.push_back(h);
  }
  return out;
}

std::string canonical_uri(const SignableRequest& req, PathEncoding encoding) {
  const std::string sent = encoded_path(req);
  if (encoding == PathEncoding::kSingle) return sent;
  // Encodes text that is already encoded, so '%' itself is escaped: "/a%20b" becomes "/a%2520b".
  // Normalising comes first, while the dot segments and slashes are still as sent.
  return uri_encode(normalize_uri_path(sent), /*keep_slash=*/true);
}

struct Scope {
  std::string amz_date;
  std::string date;
  std::string text;  // date/region/service/aws4_request
};

Scope make_scope(const SigningParams& p) {
  Scope s;
  s.amz_date = amz_date(p.time);
  // Cut from the timestamp rather than computed again, so scope and timestamp name the same UTC
  // day: "20240102T030405Z" gives "20240102".
  s.date = s.amz_date.substr(0, 8);
  s.text = s.date + "/" + std::string(p.region) + "/" + std::string(p.service) + "/aws4_request";
  return s;
}

// Both callers must pass the final query and headers, since anything added later is not covered by
// the signature. payload_hash is separate from the request because a presigned S3 URL signs a
// fixed marker instead.
SigningResult finish(const SignableRequest& req, const SigningParams& p, const Scope& scope,
                     const std::vector<QueryParam>& query, const CanonicalHeaders& headers,
                     std::string_view payload_hash) {
  SigningResult r;
  // The header block already ends in a line feed, so the one added after it makes the blank line
  // that separates the block from the list of signed names.
  r.canonical_request = req.method + "\n" + canonical_uri(req, p.path_encoding) + "\n" +
                        canonical_query(query) + "\n" + headers.block + "\n" +
                        headers.signed_headers + "\n" + std::string(payload_hash);
  r.string_to_sign = std::string(kAlgorithm) + "\n" + scope.amz_date + "\n" + scope.text + "\n" +
                     hex_lower(sha256(r.canonical_request));
  // Uses the date of the scope, so the key and the string to sign agree on the day. Without a
  // cache the four-step chain runs for this signature alone.
  const SigningKey key =
      p.key_cache ? p.key_cache->get(p.credentials.access_key_id, p.credentials.secret_access_key,
                                     scope.date, p.region, p.service)
                  : derive_signing_key(p.credentials.secret_access_key, scope.date, p.region,
                                       p.service);
  r.signature = hex_lower(hmac_sha256(key.bytes, r.string_to_sign));
  r.signed_headers = headers.signed_headers;
  return r;
}

}  // namespace

SigningParams s3_signing_params(std::string_view region, std::chrono::sys_seconds time,
                                SigningCredentials credentials) {
  // The region and credentials remain views, so their owners must outlive the use of p. key_cache
  // and signed_headers keep their defaults; a caller who wants them sets them afterwards.
  SigningParams p;
  p.region = region;
  p.service = "s3";
  p.time = time;
  p.credentials = credentials;
  p.path_encoding = PathEncoding::kSingle;
  p.s3_payload_hash = true;
  return p;
}

std::expected<SigningResult, SigningError> sign_request(SignableRequest& req,
                                                        const SigningParams& params) {
  if (auto ok = validate(req, params); !ok) return std::unexpected(ok.error());
  // Copies the chosen headers and can still fail, so it runs before the erase below; on these
  // errors the caller's request is untouched.
  auto chosen = headers_to_sign(req, params);
  if (!chosen) return std::unexpected(chosen.error());

  const Scope scope = make_scope(params);
  // Drops what an earlier signing left, in any letter case. Otherwise a retry would send two
  // x-amz-date values, of which just the new one is signed.
  std::erase_if(req.headers, [](const HttpHeader& h) { return is_signer_header(lower(h.name)); });
  std::vector<HttpHeader> added;
  added.push_back({"x-amz-date", scope.amz_date});
  if (params.s3_payload_hash) added.push_back({"x-amz-content-sha256", req.payload_sha256});
  if (!params.credentials.session_token.empty()) {
    added.push_back({"x-amz-security-token", std::string(params.credentials.session_token)});
  }

  std::vector<HttpHeader> signed_set = std::move(*chosen);
  signed_set.push_back({"host", host_header_value(req)});
  // The added headers are signed here and appended to the request below from the same vector, so
  // the values can't differ. Host is signed as well but not appended, so the sender must produce
  // the same Host value.
  signed_set.insert(signed_set.end(), added.begin(), added.end());
  const CanonicalHeaders headers = canonical_headers(signed_set);

  SigningResult r = finish(req, params, scope, req.query, headers, req.payload_sha256);
  req.headers.insert(req.headers.end(), added.begin(), added.end());
  // Comes last because it carries the signature and can't be part of what is signed.
  req.headers.push_back({"Authorization", std::string(kAlgorithm) + " Credential=" +
                                              std::string(params.credentials.access_key_id) +
                                              "/" + scope.text +
                                              ", SignedHeaders=" + r.signed_headers +
                                              ", Signature=" + r.signature});
  return r;
}

std::expected<PresignedUrl, SigningError> presign_request(const SignableRequest& req,
                                                          const SigningParams& params,
                                                          std::chrono::seconds expires) {
  // The payload hash is checked even where S3 rules put the marker in its place further down.
  if (auto ok = validate(req, params); !ok) return std::unexpected(ok.error());
  if (expires < std::chrono::seconds(1) || expires > kMaxPresignLifetime) {
    return invalid(SigningErrorCode::kInvalidExpiry, "lifetime must be 1 s to 7 days");
  }
  static constexpr std::array<std::string_view, 7> kAuth = {
      "x-amz-algorithm",     "x-amz-credential", "x-amz-date",          "x-amz-expires",
      "x-amz-signedheaders", "x-amz-signature",  "x-amz-security-token"};
  for (const QueryParam& q : req.query) {
    // Compared in lower case, so "x-amz-date" and "X-Amz-Date" both clash. Unlike sign_request,
    // which replaces old headers, this refuses a query that already has such parameters.
    if (std::find(kAuth.begin(), kAuth.end(), lower(q.name)) != kAuth.end()) {
      return invalid(SigningErrorCode::kInvalidRequest, "query already holds signing parameters");
    }
  }
  auto chosen = headers_to_sign(req, params);
  if (!chosen) return std::unexpected(chosen.error());

  const Scope scope = make_scope(params);
  std::vector<HttpHeader> signed_set = std::move(*chosen);
  // Whoever uses the URL must send these headers with the same values; with no explicit list that
  // includes the request's own headers outside the two skip lists.
  signed_set.push_back({"host", host_header_value(req)});
  const CanonicalHeaders headers = canonical_headers(signed_set);

  std::vector<QueryParam> query = req.query;
  query.push_back({"X-Amz-Algorithm", std::string(kAlgorithm)});
  query.push_back({"X-Amz-Credential",
                   std::string(params.credentials.access_key_id) + "/" + scope.text});
  query.push_back({"X-Amz-Date", scope.amz_date});
  query.push_back({"X-Amz-Expires", std::to_string(expires.count())});
  // Signed as part of the query, so the header set must be settled before this point. The order of
  // these pushes doesn't affect the signature, as canonical_query sorts.
  query.push_back({"X-Amz-SignedHeaders", headers.signed_headers});
  // S3 wants the token inside the signed query, not appended after signing.
  if (!params.credentials.session_token.empty()) {
    query.push_back({"X-Amz-Security-Token", std::string(params.credentials.session_token)});
  }

  const std::string_view payload =
      params.s3_payload_hash ? kUnsignedPayload : std::string_view(req.payload_sha256);
  PresignedUrl out;
  out.details = finish(req, params, scope, query, headers, payload);

  SignableRequest shown = req;
  // Moved only after finish has read it. The signature then joins as the last parameter, outside
  // the query it signs, and the caller's request stays as it was.
  shown.query = std::move(query);
  shown.query.push_back({"X-Amz-Signature", out.details.signature});
  out.url = request_url(shown);
  return out;
}

}  // namespace qv::aws
