/*
 * Signs requests with AWS Signature Version 4, either in the Authorization header or in the query
 * of a presigned URL. Both ways validate the request, choose its headers, add the host, sort, and
 * let finish build the canonical request, the string to sign and the signature. The chosen headers
 * are views into the request and into locals of the signing function, so the request's header list
 * must not change between choosing them and the end of finish. What is signed must equal what is
 * sent, so the same date, hash and token values go into both.
 */
#include "platform/aws/sigv4/sigv4_signer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "platform/aws/sigv4/sigv4_canonical.h"
#include "platform/aws/sigv4/sigv4_signing_key.h"
#include "platform/aws/sigv4/small_vector.h"
#include "platform/aws/sigv4/uri_encode.h"
#include "platform/crypto/crypto.h"

namespace qv::aws {
namespace {

constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
constexpr std::chrono::seconds kMaxPresignLifetime{7 * 24 * 3600};

// Built at compile time, with one entry per byte value. The string_view leaves out the literal's
// closing NUL, so byte 0 is not a token character.
constexpr std::array<bool, 256> kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  }
  return t;
}();

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return kTokenChars[static_cast<unsigned char>(c)]; });
}

// Tab is let through, as are bytes from 0x80 up; DEL is not.
bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

bool has_control(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return is_control(c); });
}

// A name or an IPv6 literal in brackets; the port travels separately, so a ':'
// belongs only inside an IPv6 literal.
bool is_host(std::string_view host) {
  if (host.empty()) return false;
  // "[::1]" passes, while "example.com:8080" fails on its ':', as does "::1" without brackets.
  const bool ipv6 = host.starts_with('[') && host.ends_with(']');
  return std::none_of(host.begin(), host.end(), [ipv6](unsigned char c) {
    switch (c) {
      case ' ':
      case '/':
      case '?':
      case '#':
      case '@':
      case '\\':
        return true;
      case ':':
      case '[':
      case ']':
        return !ipv6;
      default:
        return is_control(c);
    }
  });
}

// Text that goes into the credential scope or the Authorization header as is.
bool is_scope_part(std::string_view s) {
  // '/' separates the parts of the scope, and ',' and '=' those of the Authorization header, so a
  // value holding one would change how the text is split.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != '/' && c != ',' && c != '=';
  });
}

bool is_payload_hash(std::string_view h) {
  if (h == kUnsignedPayload) return true;
  // Upper-case hex is refused, since the hash is signed and sent as the text given here.
  return h.size() == 64 && std::all_of(h.begin(), h.end(), [](unsigned char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::unexpected<SigningError> invalid(SigningErrorCode code, std::string message) {
  return std::unexpected(SigningError{code, std::move(message)});
}

// Runs before either signing function changes or builds anything, and reports the first rule that
// is broken. The messages name the field but not its value, so no credential ends up in an error.
std::expected<void, SigningError> validate(const SignableRequest& req, const SigningParams& p) {
  using enum SigningErrorCode;
  if (!is_token(req.method)) return invalid(kInvalidRequest, "method is not an HTTP token");
  if (!is_host(req.host)) {
    return invalid(kInvalidRequest, "host is empty or not a host name");
  }
  if (req.scheme != "https" && req.scheme != "http") {
    return invalid(kInvalidRequest, "scheme is neither https nor http");
  }
  if (!req.path.empty() && req.path.front() != '/') {
    return invalid(kInvalidRequest, "path does not start with '/'");
  }
  for (const HttpHeader& h : req.headers) {
    if (!is_token(h.name)) return invalid(kInvalidRequest, "header name is not an HTTP token");
    // The canonical request is split by newlines, so one inside a value would read as a further
    // header line.
    if (has_control(h.value)) return invalid(kInvalidRequest, "header value has control characters");
    // The signing functions add host themselves; a second one would be merged into the same
    // canonical line as "host:a,b".
    if (ascii_iequals(h.name, "host")) return invalid(kInvalidRequest, "Host comes from host and port");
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

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& lower_names) {
  for (std::string_view l : lower_names) {
    if (ascii_iequals(name, l)) return true;
  }
  return false;
}

// These are left out when headers are chosen and removed when a request is signed again, since
// sign_request writes fresh ones.
bool is_signer_header(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kOwn = {"authorization", "x-amz-date", "x-amz-content-sha256",
                                                           "x-amz-security-token"};
  return is_one_of(name, kOwn);
}

// Headers a proxy or the transport may add, drop or rewrite.
bool is_unsigned_by_default(std::string_view name) {
  static constexpr std::array<std::string_view, 11> kSkip = {
      "user-agent", "expect",  "transfer-encoding", "x-amzn-trace-id",     "connection",      "keep-alive",
      "te",         "trailer", "upgrade",           "proxy-authorization", "proxy-connection"};
  return is_one_of(name, kSkip);
}

// The headers of one signing, borrowed from the request or the signer's own values.
using HeaderRefs = SmallVector<HeaderRef, 16>;

// The request headers (without the signer's own) that go into the signature.
std::expected<HeaderRefs, SigningError> headers_to_sign(const SignableRequest& req, const SigningParams& p) {
  HeaderRefs out;
  // An explicit list replaces the default choice, so it can name headers such as user-agent that
  // are otherwise left unsigned.
  if (p.signed_headers) {
    for (const std::string& wanted : *p.signed_headers) {
      // Host and the signer's own headers may be listed without being in the request; the signing
      // functions add the ones they use.
      if (ascii_iequals(wanted, "host") || is_signer_header(wanted)) continue;
      bool found = false;
      for (const HttpHeader& h : req.headers) {
        if (ascii_iequals(h.name, wanted)) {
          // The loop goes on after a match so that a repeated header is signed with all its
          // values.
          out.push_back({h.name, h.value});
          found = true;
        }
      }
      if (!found) {
        return invalid(SigningErrorCode::kInvalidRequest, "a header chosen for signing is not in the request");
      }
    }
    return out;
  }
  for (const HttpHeader& h : req.headers) {
    if (!is_signer_header(h.name) && !is_unsigned_by_default(h.name)) out.push_back({h.name, h.value});
  }
  return out;
}

bool default_port(const SignableRequest& req) {
  return !req.port || (req.scheme == "https" && *req.port == 443) || (req.scheme == "http" && *req.port == 80);
}

// The Host value, borrowed from req unless a port has to be added in storage.
std::string_view host_value(const SignableRequest& req, std::string& storage) {
  // With https, host "a.example" and port 8443 the view points at "a.example:8443" in storage,
  // which therefore has to outlive it; for port 443 it points into req.
  if (default_port(req)) return req.host;
  storage = host_header_value(req);
  return storage;
}

// kSingle, which S3 uses, encodes the path once and otherwise takes it as it stands. The other way
// encodes, normalizes and encodes again, so a space becomes "%20" and then "%2520".
void append_canonical_uri(std::string& out, const SignableRequest& req, PathEncoding encoding) {
  if (encoding == PathEncoding::kSingle) {
    if (req.path.empty())
      out.push_back('/');
    else
      uri_encode_append(out, req.path, /*keep_slash=*/true);
    return;
  }
  uri_encode_append(out, normalize_uri_path(encoded_path(req)), /*keep_slash=*/true);
}

struct Scope {
  AmzDate amz_date;
  std::string_view date;  // YYYYMMDD, inside amz_date
};

Scope make_scope(const SigningParams& p) {
  Scope s;
  s.amz_date = format_amz_date(p.time);
  s.date = s.amz_date.view().substr(0, 8);
  return s;
}

std::size_t query_size(const std::vector<QueryParam>& query) {
  std::size_t n = 0;
  for (const QueryParam& q : query) n += q.name.size() + q.value.size() + 2;
  return n;
}

// Offsets stay right when the struct is moved, where a view into string_to_sign might not.
struct Signed {
  SigningResult result;
  // date/region/service/aws4_request, inside result.string_to_sign
  std::size_t scope_at = 0;
  std::size_t scope_size = 0;
  std::string_view scope() const { return std::string_view(result.string_to_sign).substr(scope_at, scope_size); }
};

// `headers` sorted, `signed_names` made from them.
Signed finish(const SignableRequest& req, const SigningParams& p, const Scope& scope,
              const std::vector<QueryParam>& query, std::span<const HeaderRef> headers, std::string signed_names,
              std::string_view payload_hash) {
  Signed out;
  SigningResult& r = out.result;
  std::size_t headers_size = 0;
  for (const HeaderRef& h : headers) headers_size += h.name.size() + h.value.size() + 2;
  std::string& cr = r.canonical_request;
  // Worst case for the path and the query is every byte percent-encoded.
  cr.reserve(req.method.size() + 3 * req.path.size() + 3 * query_size(query) + headers_size + signed_names.size() +
             payload_hash.size() + 8);
  cr.append(req.method).push_back('\n');
  append_canonical_uri(cr, req, p.path_encoding);
  cr.push_back('\n');
  append_canonical_query(cr, query);
  cr.push_back('\n');
  append_canonical_header_block(cr, headers);
  // The header block already ends its last line, so this newline makes the empty line that follows
  // the headers.
  cr.push_back('\n');
  cr.append(signed_names).push_back('\n');
  cr.append(payload_hash);

  // The hasher is borrowed from the key cache when there is one and made here otherwise. It serves
  // the request hash, the key and the signature, so lent has to live to the end of the function.
  std::optional<Sha256Hasher> own_hasher;
  std::optional<SigningKeyCache::LentHasher> lent;
  if (p.key_cache)
    lent.emplace(p.key_cache->lend_hasher());
  else
    own_hasher.emplace();
  Sha256Hasher& hasher = lent ? **lent : *own_hasher;
  std::array<char, 64> hash_hex;
  hex_lower(hasher.digest(cr), hash_hex);
  constexpr std::string_view kScopeEnd = "/aws4_request";
  // The 2 is for the slashes around the region: "20240131/us-east-1/s3/aws4_request" is 8 + 9 + 2
  // + 2 + 13 = 34 characters.
  const std::size_t scope_size = scope.date.size() + p.region.size() + p.service.size() + 2 + kScopeEnd.size();
  std::string& sts = r.string_to_sign;
  sts.reserve(kAlgorithm.size() + scope.amz_date.size + scope_size + hash_hex.size() + 3);
  sts.append(kAlgorithm).push_back('\n');
  sts.append(scope.amz_date.view()).push_back('\n');
  const std::size_t scope_at = sts.size();
  sts.append(scope.date).push_back('/');
  sts.append(p.region).push_back('/');
  sts.append(p.service).append(kScopeEnd).push_back('\n');
  sts.append(hash_hex.data(), hash_hex.size());

  // The key depends on the secret, date, region and service, so requests that share these four
  // share a key; the access key id is passed just to the cache.
  const SigningKey key =
      p.key_cache ? p.key_cache->get(hasher, p.credentials.access_key_id, p.credentials.secret_access_key, scope.date,
                                     p.region, p.service)
                  : derive_signing_key(hasher, p.credentials.secret_access_key, scope.date, p.region, p.service);
  std::array<char, 64> signature;
  hex_lower(hasher.hmac(key.bytes, sts), signature);
  r.signature.assign(signature.data(), signature.size());
  r.signed_headers = std::move(signed_names);
  out.scope_at = scope_at;
  out.scope_size = scope_size;
  return out;
}

}  // namespace

SigningParams s3_signing_params(std::string_view region, std::chrono::sys_seconds time,
                                SigningCredentials credentials) {
  SigningParams p;
  p.region = region;
  p.service = "s3";
  p.time = time;
  p.credentials = credentials;
  // S3 keys may hold "//" or "..", which normalizing would turn into another key.
  p.path_encoding = PathEncoding::kSingle;
  p.s3_payload_hash = true;
  return p;
}

// On success req gains the signing headers; when an error is returned, its headers are as they
// were.
std::expected<SigningResult, SigningError> sign_request(SignableRequest& req, const SigningParams& params) {
  if (auto ok = validate(req, params); !ok) return std::unexpected(ok.error());
  auto chosen = headers_to_sign(req, params);
  if (!chosen) return std::unexpected(chosen.error());
  // A request signed before carries the signer's headers; dropping them moves
  // the others, so the borrowed ones are taken again.
  if (std::erase_if(req.headers, [](const HttpHeader& h) { return is_signer_header(h.name); }) > 0) {
    // This finds the same headers as before, as the removed ones are those headers_to_sign passes
    // over.
    chosen = headers_to_sign(req, params);
    if (!chosen) return std::unexpected(chosen.error());
  }

  const Scope scope = make_scope(params);
  const std::string_view token = params.credentials.session_token;
  HeaderRefs& headers = *chosen;
  std::string host_storage;
  // Signed here but not added to req.headers, as the transport derives Host itself.
  headers.push_back({"host", host_value(req, host_storage)});
  headers.push_back({"x-amz-date", scope.amz_date.view()});
  if (params.s3_payload_hash) headers.push_back({"x-amz-content-sha256", req.payload_sha256});
  if (!token.empty()) headers.push_back({"x-amz-security-token", token});
  sort_header_refs(headers.items());
  std::string names = signed_header_names(headers.items());

  Signed s = finish(req, params, scope, req.query, headers.items(), std::move(names), req.payload_sha256);
  const SigningResult& r = s.result;
  constexpr std::string_view kCredential = " Credential=";
  constexpr std::string_view kSignedHeaders = ", SignedHeaders=";
  constexpr std::string_view kSignature = ", Signature=";
  std::string authorization;
  authorization.reserve(kAlgorithm.size() + kCredential.size() + params.credentials.access_key_id.size() + 1 +
                        s.scope().size() + kSignedHeaders.size() + r.signed_headers.size() + kSignature.size() +
                        r.signature.size());
  authorization.append(kAlgorithm).append(kCredential).append(params.credentials.access_key_id);
  authorization.append("/").append(s.scope()).append(kSignedHeaders).append(r.signed_headers);
  authorization.append(kSignature).append(r.signature);

  // Added only now: the borrowed headers point into req.headers until here.
  req.headers.reserve(req.headers.size() + 4);
  // These are the values that were signed; a differing one would make the service compute another
  // signature.
  req.headers.push_back({"x-amz-date", std::string(scope.amz_date.view())});
  if (params.s3_payload_hash) req.headers.push_back({"x-amz-content-sha256", req.payload_sha256});
  if (!token.empty()) req.headers.push_back({"x-amz-security-token", std::string(token)});
  req.headers.push_back({"Authorization", std::move(authorization)});
  return std::move(s.result);
}

std::expected<PresignedUrl, SigningError> presign_request(const SignableRequest& req, const SigningParams& params,
                                                          std::chrono::seconds expires) {
  if (auto ok = validate(req, params); !ok) return std::unexpected(ok.error());
  // Both ends are allowed: 1 and 604800 seconds pass, 0 and 604801 do not.
  if (expires < std::chrono::seconds(1) || expires > kMaxPresignLifetime) {
    return invalid(SigningErrorCode::kInvalidExpiry, "lifetime must be 1 s to 7 days");
  }
  static constexpr std::array<std::string_view, 7> kAuth = {
      "x-amz-algorithm",     "x-amz-credential", "x-amz-date",          "x-amz-expires",
      "x-amz-signedheaders", "x-amz-signature",  "x-amz-security-token"};
  for (const QueryParam& q : req.query) {
    // Compared without regard to case. A presigned query passed in again is refused here instead
    // of getting each parameter twice.
    if (is_one_of(q.name, kAuth)) {
      return invalid(SigningErrorCode::kInvalidRequest, "query already holds signing parameters");
    }
  }
  auto chosen = headers_to_sign(req, params);
  if (!chosen) return std::unexpected(chosen.error());

  const Scope scope = make_scope(params);
  HeaderRefs& headers = *chosen;
  std::string host_storage;
  // Host is the one header added here; date and token travel in the query. Other request headers
  // that were chosen must be sent by whoever uses the URL, with the same values.
  headers.push_back({"host", host_value(req, host_storage)});
  sort_header_refs(headers.items());
  std::string names = signed_header_names(headers.items());

  std::vector<QueryParam> query = req.query;
  query.push_back({"X-Amz-Algorithm", std::string(kAlgorithm)});
  // The slashes stay raw here; the canonical query and the URL each encode them once.
  query.push_back({"X-Amz-Credential", std::string(params.credentials.access_key_id) + "/" + std::string(scope.date) +
                                           "/" + std::string(params.region) + "/" + std::string(params.service) +
                                           "/aws4_request"});
  query.push_back({"X-Amz-Date", std::string(scope.amz_date.view())});
  query.push_back({"X-Amz-Expires", std::to_string(expires.count())});
  query.push_back({"X-Amz-SignedHeaders", names});
  // S3 wants the token inside the signed query, not appended after signing.
  if (!params.credentials.session_token.empty()) {
    query.push_back({"X-Amz-Security-Token", std::string(params.credentials.session_token)});
  }

  // An S3 link is signed without knowing the body, so the marker stands in place of a hash; with
  // s3_payload_hash off, the request's own hash is signed.
  const std::string_view payload = params.s3_payload_hash ? kUnsignedPayload : std::string_view(req.payload_sha256);
  PresignedUrl out;
  out.details = finish(req, params, scope, query, headers.items(), std::move(names), payload).result;

  SignableRequest shown = req;
  shown.query = std::move(query);
  // Added after finish, as the signature cannot cover itself. The URL keeps the parameters in the
  // order they were added, since finish sorts views and not this list.
  shown.query.push_back({"X-Amz-Signature", out.details.signature});
  out.url = request_url(shown);
  return out;
}

}  // namespace qv::aws
