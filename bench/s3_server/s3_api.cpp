/*
 * Turns a request head and the facts gathered about its body into an S3 answer. S3Api::handle
 * parses the target and passes it to a Call built for that one request, which picks the operation
 * from the method, the key and the query names. The operations read and change the shared
 * ObjectStore and answer with XML, headers, or a block of generated content with an offset and
 * length. Uploaded bytes are judged by size, CRC32 and first bytes, not stored. The headers common
 * to all answers are added last, on success and error alike.
 */
#include "bench/s3_server/s3_api.h"

#include <pugixml.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>
#include <variant>

namespace qv::bench {

// Compares exactly, so the names in `headers` must be lower-case already. The first match wins,
// and the pointer leads into the head itself, so it must not outlive it.
const std::string* RequestHead::header(std::string_view lower_name) const {
  for (const auto& [n, v] : headers)
    if (n == lower_name) return &v;
  return nullptr;
}

namespace {

constexpr std::string_view kXmlns = "http://s3.amazonaws.com/doc/2006-03-01/";
constexpr std::size_t kMaxParts = 10000;

// ---- text helpers

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes %XX escapes: "%2F" gives 2 * 16 + 15 = 47, a slash. A cut or non-hex escape such as "%4"
// or "%zz" answers nullopt. The caller decides about "+", which stands for a space in a query but
// for itself in a path.
std::optional<std::string> percent_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string url_encode(std::string_view s) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned char so that bytes above 127 give c >> 4 between 0 and 15; a negative char
  // would index outside the digits. The slash stays as it is, so "a b/c" becomes "a%20b/c".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string xml_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // XML parsers turn a raw carriage return into a line feed, so a key holding one would come
      // back changed; the character reference survives.
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

// The whole text must be the number: empty text, trailing characters and values out of range for T
// answer nullopt, which callers turn into an error or, for ranges, into ignoring the header.
template <class T>
std::optional<T> parse_number(std::string_view s) {
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Base64 of the value's four bytes, highest first, as the checksum headers carry a CRC32. Three
// bytes fill four digits, the last byte fills two more, then comes the padding: the value 1 gives
// "AAAAAQ==".
std::string base64_be32(std::uint32_t v) {
  static constexpr char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                        static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
  std::string out;
  out += abc[b[0] >> 2];
  out += abc[((b[0] & 3) << 4) | (b[1] >> 4)];
  out += abc[((b[1] & 15) << 2) | (b[2] >> 6)];
  out += abc[b[2] & 63];
  out += abc[b[3] >> 2];
  out += abc[(b[3] & 3) << 4];
  out += "==";
  return out;
}

std::string http_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

std::string iso_date(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return buf;
}

// Strips quotes and spaces from both ends, so that a quoted and a bare ETag compare equal.
std::string unquote(std::string_view etag) {
  while (!etag.empty() && (etag.front() == '"' || etag.front() == ' ')) etag.remove_prefix(1);
  while (!etag.empty() && (etag.back() == '"' || etag.back() == ' ')) etag.remove_suffix(1);
  return std::string(etag);
}

// An ETag made without hashing: 16 + 8 + 8 = 32 hex digits, the length of an MD5, in quotes. Equal
// size and CRC32 give an equal ETag, so storing the same content again keeps it. With the quotes
// and the final zero it takes 35 of the 40 bytes.
std::string stand_in_etag(std::uint64_t size, std::uint32_t crc) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "\"%016llx%08x%08x\"", static_cast<unsigned long long>(size), crc,
                crc ^ 0x9e3779b9u);
  return buf;
}

// MD5 of the binary part ETags, "-N": how S3 names a multipart object.
std::string multipart_etag(const std::vector<std::string>& part_etags) {
  std::string raw;
  for (const auto& e : part_etags) {
    auto h = unquote(e);
    // Two hex digits become one byte, so a 32-digit part ETag adds 16 bytes to what is hashed; a
    // character that is no hex digit ends that part's contribution.
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
      int hi = hex_value(h[i]), lo = hex_value(h[i + 1]);
      if (hi < 0 || lo < 0) break;
      raw += static_cast<char>(hi * 16 + lo);
    }
  }
  return "\"" + md5_hex(raw) + "-" + std::to_string(part_etags.size()) + "\"";
}

// `inner` goes in as it is and must be escaped already; building it with tag() sees to that.
std::string xml_doc(std::string_view root, const std::string& inner) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<";
  s += root;
  s += " xmlns=\"";
  s += kXmlns;
  s += "\">";
  s += inner;
  s += "</";
  s += root;
  s += ">";
  return s;
}

// Appends one element to `out`. The text is escaped and the name is not, so names have to be plain
// literals and client data belongs in `text`.
void tag(std::string& out, std::string_view name, std::string_view text) {
  out += '<';
  out += name;
  out += '>';
  out += xml_escape(text);
  out += "</";
  out += name;
  out += '>';
}

ApiResponse xml_answer(std::string_view root, const std::string& inner) {
  ApiResponse r;
  r.body = xml_doc(root, inner);
  r.headers.emplace_back("Content-Type", "application/xml");
  return r;
}

// ---- the parsed request

struct Target {
  std::string bucket;
  std::string key;
  std::map<std::string, std::string> query;
  bool has(const char* name) const { return query.contains(name); }
  // A missing name and an empty value both come back as "", so code that must tell them apart asks
  // has() first.
  std::string get(const char* name) const {
    auto it = query.find(name);
    return it == query.end() ? std::string{} : it->second;
  }
};

// Splits first and decodes after, so an escaped slash or "?" in a key does not cut it.
// "/b/k%3Fx/y?uploads" gives bucket "b", key "k?x/y" and a query entry "uploads" with an empty
// value. A missing leading slash or a bad escape answers nullopt.
std::optional<Target> parse_target(std::string_view target) {
  Target t;
  auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (path.empty() || path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  auto slash = path.find('/');
  auto bucket = percent_decode(path.substr(0, slash), false);
  if (!bucket) return std::nullopt;
  t.bucket = std::move(*bucket);
  if (slash != std::string_view::npos) {
    auto key = percent_decode(path.substr(slash + 1), false);
    if (!key) return std::nullopt;
    t.key = std::move(*key);
  }
  if (q != std::string_view::npos) {
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
      auto amp = rest.find('&');
      std::string_view item = rest.substr(0, amp);
      auto eq = item.find('=');
      auto name = percent_decode(item.substr(0, eq), true);
      // A name without "=", such as "uploads" or "delete", is kept with an empty value, since S3
      // picks operations by such bare names.
      auto value = percent_decode(eq == std::string_view::npos ? std::string_view{} : item.substr(eq + 1), true);
      if (!name || !value) return std::nullopt;
      // The last of several equal names wins, and an item without a name is dropped.
      if (!name->empty()) t.query.insert_or_assign(std::move(*name), std::move(*value));
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  return t;
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t length = 0;
};
// nullopt: serve the whole object (no header, or a form S3 ignores); an empty range: unsatisfiable.
std::optional<std::optional<ByteRange>> parse_range(const std::string* header, std::uint64_t size) {
  if (!header) return std::nullopt;
  std::string_view v = *header;
  if (!v.starts_with("bytes=") || v.find(',') != std::string_view::npos) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto a = v.substr(0, dash), b = v.substr(dash + 1);
  // The suffix form asks for the last n bytes: "bytes=-500" of 1000 bytes gives first 500 and
  // length 500, while of 200 bytes it is cut to the whole 200.
  if (a.empty()) {
    auto n = parse_number<std::uint64_t>(b);
    if (!n) return std::nullopt;
    if (*n == 0 || size == 0) return std::optional<ByteRange>{};
    auto len = std::min(*n, size);
    return std::optional<ByteRange>{ByteRange{size - len, len}};
  }
  auto first = parse_number<std::uint64_t>(a);
  if (!first) return std::nullopt;
  // An end past the object is pulled back to its last byte: "bytes=900-2000" of 1000 bytes gives
  // first 900 and length 100. With size 0 the value doesn't matter, as any start is then
  // unsatisfiable below.
  std::uint64_t last = size ? size - 1 : 0;
  if (!b.empty()) {
    auto l = parse_number<std::uint64_t>(b);
    // An end before its start is a malformed header and is ignored, unlike a start past the end,
    // which is refused as unsatisfiable.
    if (!l || *l < *first) return std::nullopt;
    last = std::min(*l, last);
  }
  if (*first >= size) return std::optional<ByteRange>{};
  return std::optional<ByteRange>{ByteRange{*first, last - *first + 1}};
}

// Goes through a comma-separated list of ETags and answers true at the first equal one or at "*".
// An empty condition matches nothing.
bool etag_matches(const std::string& condition, const std::string& etag) {
  std::string_view c = condition;
  while (!c.empty()) {
    auto comma = c.find(',');
    auto one = unquote(c.substr(0, comma));
    if (one == "*" || one == unquote(etag)) return true;
    if (comma == std::string_view::npos) break;
    c.remove_prefix(comma + 1);
  }
  return false;
}

// The client's CRC32 for the body, if it sent one; an error for checksums this server does not check.
struct SentChecksum {
  std::optional<std::string> crc32;
  std::optional<ApiResponse> refusal;
};
SentChecksum sent_checksum(const RequestHead& head) {
  SentChecksum s;
  for (const auto& [name, value] : head.headers) {
    if (!name.starts_with("x-amz-checksum-")) continue;
    if (name == "x-amz-checksum-crc32") {
      s.crc32 = value;
    } else if (name != "x-amz-checksum-algorithm" && name != "x-amz-checksum-type" && name != "x-amz-checksum-mode") {
      s.refusal = s3_error(400, "InvalidRequest", "This benchmark server checks CRC32 checksums only.");
    }
  }
  // Chunk framing would be counted as object content and spoil size and CRC32, so such bodies are
  // refused; this answer replaces a refusal set in the loop.
  if (const auto* enc = head.header("content-encoding"); enc && enc->find("aws-chunked") != std::string::npos)
    s.refusal = s3_error(501, "NotImplemented", "aws-chunked bodies are not accepted by this server.");
  return s;
}

// To be called before an operation changes the store. A refusal comes first; a CRC32 is compared
// as base64 text, and a request that sent none passes.
std::optional<ApiResponse> check_sent_crc(const SentChecksum& sent, const BodyFacts& body) {
  if (sent.refusal) return sent.refusal;
  if (sent.crc32 && *sent.crc32 != base64_be32(body.crc32))
    return s3_error(400, "BadDigest", "The CRC32 you specified did not match the calculated checksum.");
  return std::nullopt;
}

void object_headers(ApiResponse& r, const StoredObject& o, bool checksum_mode, bool whole) {
  r.headers.emplace_back("ETag", o.etag);
  r.headers.emplace_back("Last-Modified", http_date(o.mtime));
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Content-Type", o.content_type);
  if (o.discarded) r.headers.emplace_back("x-fake-discarded", "true");
  // A stored CRC32 covers the whole object, so it can't go with a range, and for a discarded
  // object it belongs to the uploaded bytes and not to those a GET sends.
  if (checksum_mode && whole && !o.discarded) {
    if (o.checksum == ChecksumKind::full_object && o.crc32) {
      r.headers.emplace_back("x-amz-checksum-crc32", base64_be32(*o.crc32));
      r.headers.emplace_back("x-amz-checksum-type", "FULL_OBJECT");
    } else if (o.checksum == ChecksumKind::composite && !o.composite_crc32.empty()) {
      r.headers.emplace_back("x-amz-checksum-crc32", o.composite_crc32);
      r.headers.emplace_back("x-amz-checksum-type", "COMPOSITE");
    }
  }
}

}  // namespace

// Builds the error document in full even for HEAD; callers answering a HEAD clear the body
// themselves and keep status and headers.
ApiResponse s3_error(unsigned status, std::string_view code, std::string_view message, std::string_view resource) {
  std::string inner;
  tag(inner, "Code", code);
  tag(inner, "Message", message);
  if (!resource.empty()) tag(inner, "Resource", resource);
  tag(inner, "RequestId", "QVBENCH");
  ApiResponse r;
  r.status = status;
  r.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>" + inner + "</Error>";
  r.headers.emplace_back("Content-Type", "application/xml");
  return r;
}

// Describes an object whose content follows from seed and size, without storing any of it. Its
// CRC32 comes from the generator, so a full-object checksum can be given from the start.
StoredObject S3Api::generated_object(const std::string& seed, std::uint64_t size) {
  StoredObject o;
  o.size = size;
  o.seed = seed;
  o.mtime = std::time(nullptr);
  o.crc32 = content_.crc32(seed, size);
  o.checksum = ChecksumKind::full_object;
  if (real_md5_) {
    // What rclone and other clients check a single-part ETag against; costs a pass over the content.
    BodyDigest digest(true);
    auto block = content_.block(seed, size);
    // A window may be shorter than asked, so the position moves by what was returned; an empty one
    // would keep this loop from ending.
    for (std::uint64_t pos = 0; pos < size;) {
      auto w = block->window(pos, size - pos);
      digest.update(w.data(), w.size());
      pos += w.size();
    }
    o.etag = "\"" + digest.finish().md5_hex.value_or("") + "\"";
  } else {
    o.etag = stand_in_etag(size, *o.crc32);
  }
  return o;
}

namespace {

// Serves one request. Head and body are held by reference and must outlive the object, which
// handle ensures by running it as a temporary; the parsed target is moved in and owned.
class Call {
 public:
  Call(ObjectStore& store, GeneratedContent& content, const RequestHead& head, const BodyFacts& body,
       Target target)
      : store_(store), content_(content), head_(head), body_(body), t_(std::move(target)) {}

  ApiResponse run() {
    const std::string& m = head_.method;
    if (t_.bucket.empty()) {
      if (m == "GET") return list_buckets();
      return s3_error(405, "MethodNotAllowed", "The specified method is not allowed against this resource.");
    }
    // No key means a bucket operation. What is not matched here ends in 501 and does not fall
    // through to the object operations, which rely on a key.
    if (t_.key.empty()) {
      if (m == "PUT") return create_bucket();
      if (m == "HEAD") return store_.has_bucket(t_.bucket) ? ApiResponse{} : no_bucket(true);
      if (m == "GET" && t_.has("location")) return location();
      if (m == "GET" && t_.get("list-type") == "2") return list_objects(true);
      // A GET without list-type is the first listing version; listings of uploads or versions are
      // left to the 501 below, as their answers have another form.
      if (m == "GET" && !t_.has("list-type") && !t_.has("uploads") && !t_.has("versions")) return list_objects(false);
      if (m == "POST" && t_.has("delete")) return delete_objects();
      return s3_error(501, "NotImplemented", "This benchmark server does not implement that bucket operation.");
    }
    if (m == "PUT") {
      // uploadId is tested before the plain operations here and below. Otherwise a part would be
      // stored as the object itself, and aborting an upload would delete the finished object of
      // the same key.
      if (t_.has("uploadId")) return head_.header("x-amz-copy-source") ? upload_part_copy() : upload_part();
      return head_.header("x-amz-copy-source") ? copy_object() : put_object();
    }
    if (m == "POST" && t_.has("uploads")) return create_upload();
    if (m == "POST" && t_.has("uploadId")) return complete_upload();
    if (m == "GET" && t_.has("uploadId")) return list_parts();
    if (m == "DELETE" && t_.has("uploadId")) return abort_upload();
    if (m == "GET" || m == "HEAD") return get_object(m == "HEAD");
    if (m == "DELETE") return delete_object();
    return s3_error(501, "NotImplemented", "This benchmark server does not implement that object operation.");
  }

 private:
  std::string resource() const { return "/" + t_.bucket + (t_.key.empty() ? "" : "/" + t_.key); }
  ApiResponse no_bucket(bool head = false) const {
    auto r = s3_error(404, "NoSuchBucket", "The specified bucket does not exist", resource());
    // A HEAD answer must not carry a body, so the XML goes while status and headers stay.
    if (head) r.body.clear();
    return r;
  }
  ApiResponse no_key(bool head = false) const {
    auto r = s3_error(404, "NoSuchKey", "The specified key does not exist.", resource());
    if (head) r.body.clear();
    return r;
  }
  ApiResponse no_upload() const {
    return s3_error(404, "NoSuchUpload",
                    "The specified upload does not exist. The upload ID may be invalid, or the upload may have "
                    "been aborted or completed.",
                    resource());
  }
  // The digest's MD5 where there is one, else the made-up ETag; both are in quotes, the form
  // stored in StoredObject.
  std::string etag_for(const BodyFacts& b) const {
    return b.md5_hex ? "\"" + *b.md5_hex + "\"" : stand_in_etag(b.size, b.crc32);
  }
  // Uploaded bytes read back as generated content; only when they were that content can a GET
  // vouch for them with their checksum.
  bool faithful(const std::string& seed, std::uint64_t size, std::optional<std::uint32_t> crc,
                std::string_view head) const {
    // The checks run from left to right: without a CRC32 the answer is false, and the first bytes
    // are looked at before the generator is asked for a CRC32 over the full size.
    return crc && GeneratedContent::may_be(seed, head) && *crc == content_.crc32(seed, size);
  }

  ApiResponse list_buckets() {
    return s3_error(501, "NotImplemented", "This benchmark server does not list buckets.");
  }

  ApiResponse create_bucket() {
    if (!store_.add_bucket(t_.bucket))
      return s3_error(409, "BucketAlreadyOwnedByYou",
                      "Your previous request to create the named bucket succeeded and you already own it.",
                      resource());
    ApiResponse r;
    r.headers.emplace_back("Location", "/" + t_.bucket);
    return r;
  }

  ApiResponse location() {
    if (!store_.has_bucket(t_.bucket)) return no_bucket();
    return xml_answer("LocationConstraint", "");
  }

  ApiResponse put_object() {
    auto sent = sent_checksum(head_);
    if (auto refused = check_sent_crc(sent, body_)) return *refused;
    // Fetched even without conditions, because the outer optional also tells whether the bucket
    // exists.
    auto existing = store_.get(t_.bucket, t_.key);
    if (!existing) return no_bucket();
    const auto* if_match = head_.header("if-match");
    const auto* if_none = head_.header("if-none-match");
    // If-Match needs an existing object: a missing key answers 404 and a different ETag 412.
    if (if_match && (!*existing || !etag_matches(*if_match, (*existing)->etag))) {
      if (!*existing) return no_key();
      return s3_error(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold",
                      "If-Match");
    }
    StoredObject o;
    o.size = body_.size;
    // The key is the seed, so a later GET generates its content from the key. An upload of exactly
    // that content reads back unchanged; anything else is marked discarded below.
    o.seed = t_.key;
    o.mtime = std::time(nullptr);
    o.crc32 = body_.crc32;
    // Two ways to ask for the CRC32 to be kept: sending its value, or naming the algorithm in the
    // SDK's header.
    o.checksum = sent.crc32 || (head_.header("x-amz-sdk-checksum-algorithm") &&
                                *head_.header("x-amz-sdk-checksum-algorithm") == "CRC32")
                     ? ChecksumKind::full_object
                     : ChecksumKind::none;
    o.etag = etag_for(body_);
    o.discarded = !faithful(o.seed, o.size, o.crc32, body_.head);
    if (const auto* ct = head_.header("content-type")) o.content_type = *ct;
    // The answer is prepared before put, since the object is moved away there.
    ApiResponse r;
    r.headers.emplace_back("ETag", o.etag);
    if (sent.crc32) {
      r.headers.emplace_back("x-amz-checksum-crc32", *sent.crc32);
      r.headers.emplace_back("x-amz-checksum-type", "FULL_OBJECT");
    }
    // Only "*" makes the write conditional. The store tests and writes under one lock, so a key
    // created since the lookup above is still refused.
    auto stored = store_.put(t_.bucket, t_.key, std::move(o), if_none && unquote(*if_none) == "*");
    if (!stored) return no_bucket();
    if (!*stored)
      return s3_error(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold",
                      "If-None-Match");
    return r;
  }

  // Serves GET and HEAD through the same steps, so both report the same headers and length.
  // Conditions are settled before the range: a request with a matching If-None-Match gets 304 even
  // if its range could not be satisfied.
  ApiResponse get_object(bool head) {
    auto found = store_.get(t_.bucket, t_.key);
    if (!found) return no_bucket(head);
    if (!*found) return no_key(head);
    const StoredObject& o = **found;
    if (const auto* c = head_.header("if-match"); c && !etag_matches(*c, o.etag)) {
      auto r = s3_error(412, "PreconditionFailed", "At least one of the pre-conditions you specified did not hold",
                        "If-Match");
      if (head) r.body.clear();
      return r;
    }
    if (const auto* c = head_.header("if-none-match"); c && etag_matches(*c, o.etag)) {
      ApiResponse r;
      r.status = 304;
      r.headers.emplace_back("ETag", o.etag);
      return r;
    }
    auto range = parse_range(head_.header("range"), o.size);
    // Outer value set but inner one empty means a well-formed range outside the object.
    // Content-Range then gives the size alone, so the client can correct its request.
    if (range && !*range) {
      auto r = s3_error(416, "InvalidRange", "The requested range is not satisfiable", resource());
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(o.size));
      if (head) r.body.clear();
      return r;
    }
    const auto* mode = head_.header("x-amz-checksum-mode");
    ApiResponse r;
    r.head = head;
    object_headers(r, o, mode && *mode == "ENABLED", !range);
    r.offset = range ? (*range)->first : 0;
    r.length = range ? (*range)->length : o.size;
    if (range) {
      r.status = 206;
      r.headers.emplace_back("Content-Range", "bytes " + std::to_string(r.offset) + "-" +
                                                  std::to_string(r.offset + r.length - 1) + "/" +
                                                  std::to_string(o.size));
    }
    // HEAD keeps offset and length for its headers but takes no content.
    if (!head) r.generated = content_.block(o.seed, o.size);
    return r;
  }

  ApiResponse delete_object() {
    auto gone = store_.erase(t_.bucket, t_.key);
    // Only a missing bucket is an error. A key that wasn't there gets the same 204, so a client
    // may repeat a delete.
    if (!gone) return no_bucket();
    ApiResponse r;
    r.status = 204;
    return r;
  }

  ApiResponse delete_objects() {
    if (!store_.has_bucket(t_.bucket)) return no_bucket();
    if (auto refused = check_sent_crc(sent_checksum(head_), body_)) return *refused;
    pugi::xml_document doc;
    auto parsed = doc.load_buffer(body_.text.data(), body_.text.size(), pugi::parse_default, pugi::encoding_utf8);
    auto root = doc.child("Delete");
    // The default parse options drop the declaration and comments, so a count of one means that
    // the named root is the sole top-level node.
    if (!parsed || !root || std::distance(doc.children().begin(), doc.children().end()) != 1)
      return s3_error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate against "
                                           "our published schema");
    const bool quiet = std::string_view(root.child_value("Quiet")) == "true";
    // All keys are collected before the first erase, so a malformed entry or a 1001st key refuses
    // the request with nothing deleted.
    std::vector<std::string> keys;
    for (auto o : root.children("Object")) {
      if (keys.size() == 1000) return s3_error(400, "MalformedXML", "More than 1000 keys were listed.");
      if (!o.child("Key")) return s3_error(400, "MalformedXML", "An object has no Key.");
      keys.emplace_back(o.child_value("Key"));
    }
    if (keys.empty())
      return s3_error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate against "
                                           "our published schema");
    std::string inner;
    for (const auto& k : keys) {
      // The result is ignored on purpose of the protocol: S3 reports an absent key as deleted too.
      // In quiet mode nothing is listed, as no deletion here can fail.
      store_.erase(t_.bucket, k);
      if (quiet) continue;
      inner += "<Deleted>";
      tag(inner, "Key", k);
      inner += "</Deleted>";
    }
    return xml_answer("DeleteResult", inner);
  }

  struct Source {
    std::string bucket, key;
    StoredObject object;
  };
  // Resolves the copy header to a copy of the source object or to a finished error answer. The
  // header must be present, which run has tested before choosing either copy operation.
  std::variant<Source, ApiResponse> copy_source() {
    std::string_view v = *head_.header("x-amz-copy-source");
    // Cut before decoding, so a query such as "?versionId=..." is dropped while an escaped "?"
    // inside the key stays.
    v = v.substr(0, v.find('?'));
    auto decoded = percent_decode(v, false);
    if (!decoded) return s3_error(400, "InvalidArgument", "Copy Source must mention the source bucket and key");
    std::string_view d = *decoded;
    if (d.starts_with('/')) d.remove_prefix(1);
    auto slash = d.find('/');
    // Bucket and key must both be non-empty: "b", "/b/" and "//k" are refused.
    if (slash == std::string_view::npos || slash == 0 || slash + 1 == d.size())
      return s3_error(400, "InvalidArgument", "Copy Source must mention the source bucket and key");
    Source s{std::string(d.substr(0, slash)), std::string(d.substr(slash + 1)), {}};
    auto found = store_.get(s.bucket, s.key);
    if (!found) return s3_error(404, "NoSuchBucket", "The specified bucket does not exist", "/" + s.bucket);
    if (!*found) return s3_error(404, "NoSuchKey", "The specified key does not exist.", "/" + s.bucket + "/" + s.key);
    s.object = std::move(**found);
    return s;
  }

  ApiResponse copy_object() {
    auto src = copy_source();
    if (auto* e = std::get_if<ApiResponse>(&src)) return std::move(*e);
    auto& s = std::get<Source>(src);
    // The source's seed comes along, so the copy reads as the source's content and not as content
    // made from its new key.
    StoredObject o = s.object;
    o.mtime = std::time(nullptr);
    if (const auto* d = head_.header("x-amz-metadata-directive"); d && *d == "REPLACE") {
      if (const auto* ct = head_.header("content-type")) o.content_type = *ct;
    }
    if (o.parts) {  // a copy is one object again, whole-object checksum only
      o.parts = 0;
      // The old "-N" ETag no longer fits an object without parts. Size and CRC32 give the new one;
      // without a CRC32, a hash of the old ETag still keeps it stable and distinct from the
      // source's.
      o.etag = o.crc32 ? stand_in_etag(o.size, *o.crc32) : "\"" + md5_hex(o.etag) + "\"";
      o.composite_crc32.clear();
      // The composite text was cleared above, so the kind has to change with it or the object
      // would claim a checksum it can't show.
      if (o.checksum == ChecksumKind::composite) o.checksum = ChecksumKind::full_object;
    }
    std::string inner;
    tag(inner, "LastModified", iso_date(o.mtime));
    tag(inner, "ETag", o.etag);
    if (o.crc32 && o.checksum != ChecksumKind::none && !o.discarded) {
      tag(inner, "ChecksumCRC32", base64_be32(*o.crc32));
      tag(inner, "ChecksumType", "FULL_OBJECT");
    }
    if (!store_.put(t_.bucket, t_.key, std::move(o))) return no_bucket();
    return xml_answer("CopyObjectResult", inner);
  }

  // A missing partNumber reads as "" and fails like a malformed one; 1 and 10000 are the accepted
  // ends.
  std::optional<int> part_number() const {
    auto n = parse_number<int>(t_.get("partNumber"));
    if (!n || *n < 1 || *n > static_cast<int>(kMaxParts)) return std::nullopt;
    return n;
  }

  ApiResponse upload_part() {
    auto n = part_number();
    if (!n) return s3_error(400, "InvalidArgument", "Part number must be an integer between 1 and 10000, inclusive");
    auto sent = sent_checksum(head_);
    if (auto refused = check_sent_crc(sent, body_)) return *refused;
    // The first bytes are stored with the part because completion compares those of the first
    // listed part with the generated content.
    StoredPart p{body_.size, etag_for(body_), body_.crc32, sent.crc32.has_value(), std::time(nullptr), body_.head};
    ApiResponse r;
    r.headers.emplace_back("ETag", p.etag);
    if (sent.crc32) r.headers.emplace_back("x-amz-checksum-crc32", *sent.crc32);
    if (!store_.put_part(t_.get("uploadId"), t_.bucket, t_.key, *n, std::move(p))) return no_upload();
    return r;
  }

  ApiResponse upload_part_copy() {
    auto n = part_number();
    if (!n) return s3_error(400, "InvalidArgument", "Part number must be an integer between 1 and 10000, inclusive");
    auto src = copy_source();
    if (auto* e = std::get_if<ApiResponse>(&src)) return std::move(*e);
    auto& s = std::get<Source>(src);
    StoredPart p;
    p.mtime = std::time(nullptr);
    p.size = s.object.size;
    p.crc32 = s.object.crc32;
    if (const auto* range = head_.header("x-amz-copy-source-range")) {
      auto parsed = parse_range(range, s.object.size);
      // Stricter than a GET: a range that could not be parsed, which a GET would ignore, is an
      // error here, since copying the whole source would give a part of the wrong size.
      if (!parsed || !*parsed || (*parsed)->first + (*parsed)->length > s.object.size)
        return s3_error(400, "InvalidArgument", "Range specified is not valid for source object of size: " +
                                                     std::to_string(s.object.size));
      p.size = (*parsed)->length;
      // The source's CRC32 doesn't hold for a piece of it. Without one, complete_upload can give
      // no whole-object CRC32, and the finished object counts as discarded.
      if (p.size != s.object.size) p.crc32.reset();  // only what was read could tell
    }
    // No bytes are read for a copy, so the ETag is hashed from the source's ETag and the copied
    // length.
    p.etag = "\"" + md5_hex(s.object.etag + ":" + std::to_string(p.size)) + "\"";
    if (!store_.put_part(t_.get("uploadId"), t_.bucket, t_.key, *n, p)) return no_upload();
    std::string inner;
    tag(inner, "LastModified", iso_date(p.mtime));
    tag(inner, "ETag", p.etag);
    return xml_answer("CopyPartResult", inner);
  }

  ApiResponse create_upload() {
    if (!store_.has_bucket(t_.bucket)) return no_bucket();
    Upload u;
    u.bucket = t_.bucket;
    u.key = t_.key;
    u.started = std::time(nullptr);
    if (const auto* a = head_.header("x-amz-checksum-algorithm")) {
      if (*a != "CRC32")
        return s3_error(400, "InvalidRequest", "This benchmark server checks CRC32 checksums only.");
      u.checksum_algorithm = *a;
      const auto* type = head_.header("x-amz-checksum-type");
      // With an algorithm but no type, the parts' checksums are combined as composite.
      u.checksum_type = type ? *type : "COMPOSITE";
      if (u.checksum_type != "COMPOSITE" && u.checksum_type != "FULL_OBJECT")
        return s3_error(400, "InvalidRequest", "Value for x-amz-checksum-type header is invalid.");
    }
    if (const auto* ct = head_.header("content-type")) u.content_type = *ct;
    // Copied because u is moved into the store on the next line and the headers below still need
    // both.
    std::string algorithm = u.checksum_algorithm, type = u.checksum_type;
    auto id = store_.create_upload(std::move(u));
    std::string inner;
    tag(inner, "Bucket", t_.bucket);
    tag(inner, "Key", t_.key);
    tag(inner, "UploadId", id);
    auto r = xml_answer("InitiateMultipartUploadResult", inner);
    if (!algorithm.empty()) {
      r.headers.emplace_back("x-amz-checksum-algorithm", algorithm);
      r.headers.emplace_back("x-amz-checksum-type", type);
    }
    return r;
  }

  // Works on a copy of the upload and changes the store only at the end, so a refused list leaves
  // the upload open and the client can send a corrected one.
  ApiResponse complete_upload() {
    const std::string id = t_.get("uploadId");
    auto u = store_.upload(id, t_.bucket, t_.key);
    if (!u) return no_upload();
    pugi::xml_document doc;
    auto parsed = doc.load_buffer(body_.text.data(), body_.text.size(), pugi::parse_default, pugi::encoding_utf8);
    auto root = doc.child("CompleteMultipartUpload");
    if (!parsed || !root || std::distance(doc.children().begin(), doc.children().end()) != 1)
      return s3_error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate against "
                                           "our published schema");
    std::vector<std::pair<int, std::string>> listed;
    for (auto part : root.children("Part")) {
      if (listed.size() == kMaxParts)
        return s3_error(400, "MalformedXML", "More than 10000 parts were listed.");
      auto n = parse_number<int>(part.child_value("PartNumber"));
      if (!n) return s3_error(400, "MalformedXML", "A part has no valid PartNumber.");
      // Numbers must rise strictly, which refuses duplicates as well; gaps are fine, so 1, 3, 7
      // passes. An empty `listed` has no last entry to compare with.
      if (!listed.empty() && *n <= listed.back().first)
        return s3_error(400, "InvalidPartOrder", "The list of parts was not in ascending order. Parts must be "
                                                 "ordered by part number.");
      listed.emplace_back(*n, part.child_value("ETag"));
    }
    if (listed.empty())
      return s3_error(400, "MalformedXML", "The XML you provided was not well-formed or did not validate against "
                                           "our published schema");
    StoredObject o;
    o.seed = t_.key;
    o.mtime = std::time(nullptr);
    o.parts = static_cast<std::uint32_t>(listed.size());
    o.content_type = u->content_type.empty() ? o.content_type : u->content_type;
    std::vector<std::string> etags;
    // Holds a value as long as all parts so far had a CRC32. The first part without one resets it
    // for good, as the branch below needs it set.
    std::optional<std::uint32_t> crc = 0;
    std::string composite_raw;
    for (const auto& [n, etag] : listed) {
      auto p = u->parts.find(n);
      if (p == u->parts.end() || unquote(p->second.etag) != unquote(etag))
        return s3_error(400, "InvalidPart", "One or more of the specified parts could not be found. The part may "
                                            "not have been uploaded, or the specified entity tag may not match the "
                                            "part's entity tag.");
      etags.push_back(p->second.etag);
      if (crc && p->second.crc32) {
        // o.size is still the length before this part, so it must grow after this step. Parts of 5
        // and 3 bytes: the first CRC32 is taken as it is at size 0, the second is joined with
        // length 3, and the size ends at 8.
        crc = o.size ? crc32_join(*crc, *p->second.crc32, p->second.size) : *p->second.crc32;
        std::uint32_t c = *p->second.crc32;
        composite_raw += {static_cast<char>(c >> 24), static_cast<char>(c >> 16), static_cast<char>(c >> 8),
                          static_cast<char>(c)};
      } else {
        crc.reset();
      }
      o.size += p->second.size;
    }
    o.crc32 = crc;
    o.etag = multipart_etag(etags);
    // The first listed part holds the object's beginning, so its first bytes stand for the whole
    // object's; its entry exists, as the loop above found it.
    o.discarded = !faithful(o.seed, o.size, o.crc32, u->parts.at(listed.front().first).head);
    std::string inner;
    tag(inner, "Location", resource());
    tag(inner, "Bucket", t_.bucket);
    tag(inner, "Key", t_.key);
    tag(inner, "ETag", o.etag);
    if (u->checksum_algorithm == "CRC32" && crc) {
      if (u->checksum_type == "FULL_OBJECT") {
        o.checksum = ChecksumKind::full_object;
        tag(inner, "ChecksumCRC32", base64_be32(*crc));
      } else {
        o.checksum = ChecksumKind::composite;
        // A CRC32 over the parts' CRC32 values, four bytes each with the highest first, and then
        // the part count: two parts hash 8 bytes and end in "-2". It can't be compared with the
        // CRC32 of the content.
        o.composite_crc32 = base64_be32(crc32_update(0, composite_raw.data(), composite_raw.size())) + "-" +
                            std::to_string(listed.size());
        tag(inner, "ChecksumCRC32", o.composite_crc32);
      }
      tag(inner, "ChecksumType", u->checksum_type);
    }
    // Dropped before the object is stored: if two completions race, the second finds no upload and
    // answers 404 instead of storing again.
    if (!store_.drop_upload(id, t_.bucket, t_.key)) return no_upload();
    if (!store_.put(t_.bucket, t_.key, std::move(o))) return no_bucket();
    return xml_answer("CompleteMultipartUploadResult", inner);
  }

  ApiResponse abort_upload() {
    if (!store_.drop_upload(t_.get("uploadId"), t_.bucket, t_.key)) return no_upload();
    ApiResponse r;
    r.status = 204;
    return r;
  }

  ApiResponse list_parts() {
    const std::string id = t_.get("uploadId");
    auto u = store_.upload(id, t_.bucket, t_.key);
    if (!u) return no_upload();
    int max_parts = 1000, marker = 0;
    if (t_.has("max-parts")) {
      auto m = parse_number<int>(t_.get("max-parts"));
      if (!m || *m < 0) return s3_error(400, "InvalidArgument", "max-parts must be a non-negative integer");
      // At most 1000 parts a page whatever is asked for; 0 is allowed and gives an empty page.
      max_parts = std::min(*m, 1000);
    }
    if (t_.has("part-number-marker")) {
      auto m = parse_number<int>(t_.get("part-number-marker"));
      if (!m || *m < 0) return s3_error(400, "InvalidArgument", "part-number-marker must be a non-negative integer");
      marker = *m;
    }
    std::string parts;
    // Starts at the marker, so an empty page hands the client's own marker back.
    int count = 0, last = marker;
    bool truncated = false;
    // The marker is exclusive. Parts 1, 2, 3 with max-parts 2 give 1 and 2, next marker 2 and
    // truncated; asking again from 2 gives part 3. The flag is set only when a further part was
    // really met.
    for (auto it = u->parts.upper_bound(marker); it != u->parts.end(); ++it) {
      if (count == max_parts) {
        truncated = true;
        break;
      }
      const StoredPart& p = it->second;
      parts += "<Part>";
      tag(parts, "PartNumber", std::to_string(it->first));
      tag(parts, "LastModified", iso_date(p.mtime));
      tag(parts, "ETag", p.etag);
      tag(parts, "Size", std::to_string(p.size));
      // The CRC32 is computed for uploaded parts anyway, but it is listed only where the client
      // sent one.
      if (p.crc32_sent && p.crc32) tag(parts, "ChecksumCRC32", base64_be32(*p.crc32));
      parts += "</Part>";
      last = it->first;
      ++count;
    }
    std::string inner;
    tag(inner, "Bucket", t_.bucket);
    tag(inner, "Key", t_.key);
    tag(inner, "UploadId", id);
    tag(inner, "PartNumberMarker", std::to_string(marker));
    tag(inner, "NextPartNumberMarker", std::to_string(last));
    tag(inner, "MaxParts", std::to_string(max_parts));
    tag(inner, "IsTruncated", truncated ? "true" : "false");
    if (!u->checksum_algorithm.empty()) {
      tag(inner, "ChecksumAlgorithm", u->checksum_algorithm);
      tag(inner, "ChecksumType", u->checksum_type);
    }
    tag(inner, "StorageClass", "STANDARD");
    // The parts were written to their own string because the fields before them, the next marker
    // and the truncated flag, are known only after the loop.
    inner += parts;
    return xml_answer("ListPartsResult", inner);
  }

  // ListObjectsV2, or the first version (marker and NextMarker instead of tokens).
  ApiResponse list_objects(bool v2) {
    const bool url = t_.get("encoding-type") == "url";
    if (t_.has("encoding-type") && !url)
      return s3_error(400, "InvalidArgument", "Invalid Encoding Method specified in Request");
    std::size_t max_keys = 1000;
    if (t_.has("max-keys")) {
      auto m = parse_number<std::size_t>(t_.get("max-keys"));
      if (!m) return s3_error(400, "InvalidArgument", "Provided max-keys not an integer or within integer range");
      max_keys = std::min<std::size_t>(*m, 1000);
    }
    const std::string prefix = t_.get("prefix"), delimiter = t_.get("delimiter");
    std::string after = t_.get(v2 ? "start-after" : "marker");
    const std::string token = t_.get("continuation-token");
    if (v2 && t_.has("continuation-token")) {
      std::string decoded;
      // An odd length also proves the token non-empty before front() reads it. A token is "t" and
      // two hex digits per byte: "t612f" stands for "a/".
      bool ok = token.size() % 2 == 1 && token.front() == 't';
      for (std::size_t i = 1; ok && i + 1 < token.size(); i += 2) {
        int hi = hex_value(token[i]), lo = hex_value(token[i + 1]);
        ok = hi >= 0 && lo >= 0;
        decoded += static_cast<char>(hi * 16 + lo);
      }
      if (!ok) return s3_error(400, "InvalidArgument", "The continuation token provided is incorrect");
      // The later of start-after and the token counts, so a client repeating start-after on each
      // page still moves forward.
      after = std::max(after, decoded);
    }
    auto enc = [url](const std::string& s) { return url ? url_encode(s) : s; };
    ListPage page;
    // Zero keys never reach the store's list, which would report a truncated page with an empty
    // position to go on from. Here the page stays empty and not truncated, and only the bucket is
    // checked.
    if (max_keys > 0) {
      auto p = store_.list(t_.bucket, prefix, delimiter, after, max_keys);
      if (!p) return no_bucket();
      page = std::move(*p);
    } else if (!store_.has_bucket(t_.bucket)) {
      return no_bucket();
    }
    std::string inner;
    tag(inner, "Name", t_.bucket);
    tag(inner, "Prefix", enc(prefix));
    if (t_.has("delimiter")) tag(inner, "Delimiter", enc(delimiter));
    tag(inner, "MaxKeys", std::to_string(max_keys));
    if (url) tag(inner, "EncodingType", "url");
    tag(inner, "IsTruncated", page.next_after ? "true" : "false");
    if (v2) {
      // A rolled-up prefix counts like a key, as it does against max-keys in the store.
      tag(inner, "KeyCount", std::to_string(page.objects.size() + page.prefixes.size()));
      if (t_.has("continuation-token")) tag(inner, "ContinuationToken", token);
      if (page.next_after)
        tag(inner, "NextContinuationToken",
            "t" + to_hex(reinterpret_cast<const unsigned char*>(page.next_after->data()), page.next_after->size()));
      if (t_.has("start-after")) tag(inner, "StartAfter", enc(t_.get("start-after")));
    } else {
      tag(inner, "Marker", enc(t_.get("marker")));
      if (page.next_after) tag(inner, "NextMarker", enc(*page.next_after));
    }
    for (const auto& [key, o] : page.objects) {
      inner += "<Contents>";
      tag(inner, "Key", enc(key));
      tag(inner, "LastModified", iso_date(o.mtime));
      tag(inner, "ETag", o.etag);
      if (o.checksum != ChecksumKind::none) {
        tag(inner, "ChecksumAlgorithm", "CRC32");
        tag(inner, "ChecksumType", o.checksum == ChecksumKind::composite ? "COMPOSITE" : "FULL_OBJECT");
      }
      tag(inner, "Size", std::to_string(o.size));
      tag(inner, "StorageClass", "STANDARD");
      inner += "</Contents>";
    }
    for (const auto& p : page.prefixes) {
      inner += "<CommonPrefixes>";
      tag(inner, "Prefix", enc(p));
      inner += "</CommonPrefixes>";
    }
    return xml_answer("ListBucketResult", inner);
  }

  ObjectStore& store_;
  GeneratedContent& content_;
  const RequestHead& head_;
  const BodyFacts& body_;
  Target t_;
};

}  // namespace

// A target that can't be parsed is answered here without a Call. The headers below are added after
// either branch, so error answers carry them too.
ApiResponse S3Api::handle(const RequestHead& head, const BodyFacts& body) {
  auto target = parse_target(head.target);
  ApiResponse r = target ? Call(store_, content_, head, body, std::move(*target)).run()
                         : s3_error(400, "InvalidURI", "Couldn't parse the specified URI.");
  r.headers.emplace_back("Date", http_date(std::time(nullptr)));
  r.headers.emplace_back("x-amz-request-id", "QVBENCH");
  r.headers.emplace_back("Server", "qv-bench-s3");
  return r;
}

}  // namespace qv::bench
