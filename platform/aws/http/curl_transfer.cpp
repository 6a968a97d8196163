/*
 * Turns an HttpRequest into a configured libcurl easy handle, and turns what curl did with it into
 * an HttpResult. configure_transfer validates the request, then sets the options and callbacks;
 * most callbacks get the Transfer as context and record status, headers, body and progress in it,
 * while the two socket callbacks go to the closer. A callback that stops the exchange first
 * records why in the Transfer, then returns curl's error value, so the cause survives curl's
 * generic code. finished_result reads that state and must come last, because it moves the response
 * out.
 */
#include "platform/aws/http/curl_transfer.h"

#include <algorithm>
#include <cstring>

#include "base/text/ascii_case.h"

namespace qv::aws::http::detail {
namespace {

// Error bodies are kept for the caller to parse even when a sink was given; this bounds them.
constexpr std::size_t kErrorBodyLimit = 1024 * 1024;
constexpr std::size_t kMinReceiveBuffer = 1024;
// libcurl accepts upload buffers from 16 KiB to 2 MiB, and configure_transfer clamps the
// configured size to that range.
constexpr long kMinUploadBuffer = 16 * 1024;
constexpr long kMaxUploadBuffer = 2 * 1024 * 1024;
constexpr std::size_t kSmallBodyBuffer = 16 * 1024;
// curl writes an in-memory body below its initial-post size together with the headers.
constexpr std::size_t kOneSendBody = 60 * 1024;

// Setting bit 0x20 folds upper case onto lower: 'A' (0x41) is tested as 'a' (0x61), while '['
// (0x5B) becomes 0x7B and stays outside the range. strchr also finds the terminating NUL of its
// string, hence the extra test for zero.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool is_token(std::string_view s) {
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); });
}

// A CR or LF would end the header line early and let the rest pass as another field, and a NUL
// would cut short the C string curl is given. An empty value passes, unlike an empty token.
bool is_field_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // curl hands over each header line with its line ending, so the back loses CR and LF too. A bare
  // "\r\n" comes out empty, which is how on_header recognises the end of a header block.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void note_activity(Transfer& t) { t.last_activity = Clock::now(); }

std::string size_text(std::size_t n) {
  constexpr std::size_t kKiB = 1024;
  // Uses the largest unit that divides evenly, so the text is never rounded: 1048576 gives "1
  // MiB", 1572864 gives "1536 KiB" and 1500 gives "1500 bytes".
  if (n >= kKiB * kKiB && n % (kKiB * kKiB) == 0) return std::to_string(n / (kKiB * kKiB)) + " MiB";
  if (n >= kKiB && n % kKiB == 0) return std::to_string(n / kKiB) + " KiB";
  return std::to_string(n) + " bytes";
}

// Records the cause only. The caller must still return an error value to curl, or the transfer
// goes on.
void refuse_as_too_large(Transfer& t, std::uint64_t limit) {
  t.abort_reason = HttpErrorReason::body_too_large;
  t.abort_message = "the answer is larger than the " + size_text(static_cast<std::size_t>(limit)) + " it may take";
}

// The limit a declared length is judged against when the headers arrive: a body read whole has
// `body_limit`, a 2xx body given to a sink has `declared_limit`.
std::optional<std::uint64_t> head_limit(const Transfer& t) {
  if (!t.sink) return t.body_limit;
  // An error answer to a sink request is not judged by its declared length: on_write keeps its
  // first part in `body` and cuts the rest.
  if (t.response.status < 200 || t.response.status > 299) return std::nullopt;
  return t.request.declared_limit;
}

// A body whose declared length is over its limit is refused before any of it is read.
bool declared_over_limit(const Transfer& t, std::uint64_t limit) {
  // The answer to HEAD, like a 204 or 304, has no body even when it carries a Content-Length, so
  // the number says nothing about bytes to come.
  if (t.request.method == "HEAD") return false;
  if (t.response.status == 204 || t.response.status == 304) return false;
  // Transfer-Encoding overrides Content-Length, so the size becomes known only as the body
  // arrives.
  if (t.response.headers.contains("Transfer-Encoding")) return false;
  auto value = t.response.headers.get("Content-Length");
  if (!value || value->empty()) return false;
  std::uint64_t n = 0;
  for (char c : *value) {
    // A value that is not purely digits is not judged here. For a body read whole, on_write still
    // counts the real bytes against the limit.
    if (c < '0' || c > '9') return false;
    // Checked before multiplying, so n * 10 + 9 still fits in 64 bits. A number too long for that
    // counts as over the limit instead of wrapping round to a small one.
    if (n > (UINT64_MAX - 9) / 10) return true;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n > limit;
}

// --- curl callbacks; `userp` is the Transfer ---

size_t on_header(char* data, size_t size, size_t count, void* userp) {
  auto& t = *static_cast<Transfer*>(userp);
  const size_t n = size * count;
  note_activity(t);
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx answer or the final one.
    t.response.headers.clear();
    // Zero stays in place unless three digits are read below, and classify_failure takes zero to
    // mean that no status was received.
    t.response.status = 0;
    t.headers_complete = false;
    auto sp = line.find(' ');
    // In "HTTP/1.1 200 OK" the space is at index 8, so the line needs at least 12 characters and
    // the digits are at 9 to 11. The same arithmetic fits "HTTP/2 200", where the space is at 6.
    if (sp != std::string_view::npos && line.size() >= sp + 4) {
      unsigned v = 0;
      bool ok = true;
      for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') ok = false;
        v = v * 10 + static_cast<unsigned>(line[i] - '0');
      }
      if (ok) t.response.status = static_cast<std::uint16_t>(v);
    }
    return n;
  }
  if (trim_ows(line).empty()) {
    // An interim 1xx block ends with a blank line as well, but leaves the headers incomplete and
    // is held to no limit.
    if (t.response.status >= 200) t.headers_complete = true;
    const auto limit = t.headers_complete ? head_limit(t) : std::nullopt;
    // Returning 0 for a non-empty line makes curl end the transfer with CURLE_WRITE_ERROR, and the
    // reason recorded here is what the caller then sees.
    if (limit && declared_over_limit(t, *limit)) {
      refuse_as_too_large(t, *limit);
      return 0;
    }
    return n;
  }
  if (line.front() == ' ' || line.front() == '\t') return n;  // obsolete line folding: not used by S3
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  // The line lies in curl's own buffer and is valid only during this call, so name and value are
  // copied.
  t.response.headers.add(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  return n;
}

// Decided at the first body byte (or the end of a bodiless answer), so a proxy's CONNECT
// answer never reaches the sink. False when the sink refused the answer.
bool decide_sink(Transfer& t) {
  if (t.sink_decided) return true;
  // Set before begin() is called, so the sink is asked at most once per transfer, even when it
  // refuses.
  t.sink_decided = true;
  t.to_sink = t.sink && t.response.status >= 200 && t.response.status < 300;
  if (!t.to_sink) return true;
  if (auto ok = t.sink->begin(t.response); !ok) {
    t.to_sink = false;
    t.abort_reason = HttpErrorReason::response_refused;
    t.abort_message = "the answer was refused: " + ok.error();
    return false;
  }
  t.sink_begun = true;
  return true;
}

size_t on_write(char* data, size_t size, size_t count, void* userp) {
  auto& t = *static_cast<Transfer*>(userp);
  const size_t n = size * count;
  note_activity(t);
  if (!decide_sink(t)) return CURL_WRITEFUNC_ERROR;
  if (t.to_sink) {
    switch (t.sink->write(std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), n), t.resume)) {
      case ResponseSink::Take::taken:
        return n;
      case ResponseSink::Take::busy:
        // curl keeps a chunk answered with a pause and delivers the same bytes again after the
        // unpause, so a sink that reports busy must not have consumed any of them.
        t.paused = true;
        return CURL_WRITEFUNC_PAUSE;
      case ResponseSink::Take::failed:
        break;
    }
    t.abort_reason = HttpErrorReason::body_sink_aborted;
    t.abort_message = "the response body sink stopped the transfer";
    return CURL_WRITEFUNC_ERROR;
  }
  if (t.sink) {
    // The first part is all an error document needs; reading on would only take time.
    const size_t room = kErrorBodyLimit - std::min(kErrorBodyLimit, t.body.size());
    // With 1040000 bytes already kept, the room is 8576: a chunk of 16384 adds its first 8576
    // bytes and the transfer stops there.
    t.body.append(data, std::min(n, room));
    if (n < room) return n;
    // Tells finished_result that the write error about to follow is deliberate and the answer
    // still counts as received.
    t.error_body_cut = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Compares with the room left rather than adding sizes, which could overflow. With a limit of
  // 100 and 90 bytes held, a chunk of 10 is taken and one of 11 is refused; the min keeps the
  // subtraction from going below zero.
  if (t.body_limit && n > *t.body_limit - std::min(*t.body_limit, t.body.size())) {
    refuse_as_too_large(t, *t.body_limit);
    return CURL_WRITEFUNC_ERROR;
  }
  t.body.append(data, n);
  return n;
}

size_t on_read(char* buffer, size_t size, size_t count, void* userp) {
  auto& t = *static_cast<Transfer*>(userp);
  const size_t room = size * count;
  note_activity(t);
  // Never offers curl more than the declared length. A 100000-byte body read through a 65536-byte
  // buffer goes out as 65536, then 34464, then 0, which tells curl the body has ended.
  const std::uint64_t left = t.body_length - t.body_sent;
  const size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, room));
  if (want == 0) return 0;
  if (auto* text = std::get_if<std::string>(&t.request.body)) {
    std::memcpy(buffer, text->data() + t.body_sent, want);
    t.body_sent += want;
    return want;
  }
  auto& stream = std::get<StreamBody>(t.request.body);
  auto got = stream.read(std::span<std::byte>(reinterpret_cast<std::byte*>(buffer), want));
  // A stream may return less than asked, but zero bytes before the end would look to curl like a
  // finished body, and a count above `want` would mean more bytes than the buffer was offered for.
  if (!got || *got == 0 || *got > want) {
    t.abort_reason = HttpErrorReason::body_source_failed;
    t.abort_message = !got        ? "the request body source failed: " + got.error().message()
                      : *got == 0 ? "the request body source ended before its length"
                                  : "the request body source returned more than asked";
    return CURL_READFUNC_ABORT;
  }
  t.body_sent += *got;
  return *got;
}

// curl calls this to send the body again from the start, for instance when a reused connection
// turns out dead. Only offset 0 is supported, since a StreamBody can be rewound but not
// positioned.
int on_seek(void* userp, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(userp);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (auto* stream = std::get_if<StreamBody>(&t.request.body)) {
    if (!stream->rewind || !stream->rewind()) return CURL_SEEKFUNC_CANTSEEK;
  }
  // Reset only after the stream has rewound, so the count and the source agree. A string body
  // needs nothing more, because on_read indexes it by body_sent.
  t.body_sent = 0;
  return CURL_SEEKFUNC_OK;
}

int on_progress(void* userp, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto& t = *static_cast<Transfer*>(userp);
  // curl also calls this at intervals while nothing moves, so only a changed counter counts as
  // activity; otherwise a stalled transfer would look alive.
  if (dlnow != t.seen_down || ulnow != t.seen_up) {
    t.seen_down = dlnow;
    t.seen_up = ulnow;
    note_activity(t);
  }
  return 0;
}

int on_prereq(void* userp, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(userp);
  ++t.sends;
  note_activity(t);
  // curl calls this once a connection is ready and before each sending of the request, so a resend
  // adds to `sends` but neither moves connected_at nor calls on_connected again.
  if (!t.connected) {
    t.connected = true;  // from here on the stall and whole-attempt limits apply
    t.connected_at = t.last_activity;
    if (t.on_connected) t.on_connected();
  }
  return CURL_PREREQFUNC_OK;
}

// The context is the closer and not the Transfer, because a kept-alive connection can outlive the
// request that opened it. The closer must therefore live as long as curl's connections do.
int on_socket_options(void* userp, curl_socket_t fd, curlsocktype) {
  static_cast<SocketCloser*>(userp)->on_new_socket(fd);
  return CURL_SOCKOPT_OK;
}

// With this callback installed curl does not close the descriptor itself; that is left to the
// closer.
int on_close_socket(void* userp, curl_socket_t fd) {
  static_cast<SocketCloser*>(userp)->on_close_socket(fd);
  return 0;
}

std::expected<void, HttpError> construction(HttpErrorReason reason, std::string message) {
  return std::unexpected(make_error(HttpFailure::construction, ConnectorErrorKind::user, reason, std::move(message)));
}

// Only the scheme is looked at here: curl parses the whole URL as the request starts and reports
// a malformed one as CURLE_URL_MALFORMAT, which is the same construction failure, and parsing it
// twice for every request cost as much as a good part of signing it.
std::expected<void, HttpError> check_url(std::string_view url, bool allow_plain_http) {
  const std::size_t end = url.find("://");
  if (end == std::string_view::npos || end == 0)
    return construction(HttpErrorReason::invalid_url, "the URL has no scheme");
  const std::string_view s = url.substr(0, end);
  const auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  if (!std::all_of(s.begin(), s.end(), scheme_char) || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')))
    return construction(HttpErrorReason::invalid_url, "the URL could not be parsed");
  if (ascii_iequals(s, "https")) return {};
  if (ascii_iequals(s, "http")) {
    if (allow_plain_http) return {};
    return construction(HttpErrorReason::refused_scheme, "plain http is not allowed for this client");
  }
  return construction(HttpErrorReason::refused_scheme, "only https (and http where allowed) is supported");
}

}  // namespace

HttpError make_error(HttpFailure failure, ConnectorErrorKind kind, HttpErrorReason reason, std::string message) {
  HttpError e;
  e.failure = failure;
  e.connector_kind = kind;
  e.reason = reason;
  e.message = std::move(message);
  return e;
}

// curl is given raw pointers to `t`, its header list, its error buffer and its body text, so the
// Transfer must stay at one address with its request unchanged until curl is done with the handle.
std::expected<void, HttpError> configure_transfer(Transfer& t, const HttpClientOptions& options, SocketCloser& closer) {
  HttpRequest& req = t.request;
  if (!is_token(req.method)) return construction(HttpErrorReason::invalid_request, "invalid method");
  if (auto ok = check_url(req.url, options.allow_plain_http); !ok) return ok;
  for (const auto& [name, value] : req.headers) {
    if (!is_token(name) || !is_field_value(value))
      return construction(HttpErrorReason::invalid_header, "invalid header field '" + name + "'");
  }

  // A handle passed in by the driver is kept, so it must already have been reset: options not set
  // below keep whatever value the handle holds.
  if (!t.easy) t.easy.reset(curl_easy_init());
  if (!t.easy) return construction(HttpErrorReason::invalid_request, "curl_easy_init failed");
  CURL* h = t.easy.get();
  CURLcode rc = CURLE_OK;
  // After the first refused option the remaining calls do nothing, so `rc` keeps the original
  // error for the single check at the end.
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
  };

  // Headers exactly as given; keep curl from adding any of its own.
  HeaderLines& list = t.headers;
  // The list may arrive with a finished request's lines still in its buffers.
  list.clear();
  for (const auto& [name, value] : req.headers) list.add(name, value);
  if (!req.headers.contains("Accept")) list.suppress("Accept");
  if (!req.headers.contains("Content-Type")) list.suppress("Content-Type");
  const bool has_body = !std::holds_alternative<std::monostate>(req.body);
  // A body with its own Expect field waits for the answer to it, so it is sent on its own.
  bool expect_continue = has_body && req.headers.contains("Expect");
  if (!req.headers.contains("Expect")) {
    // The request's own choice wins over the client's default, and a request without a body never
    // waits for a 100 answer.
    expect_continue = has_body && req.expect_continue.value_or(options.expect_continue);
    if (expect_continue)
      list.add("Expect", "100-continue");
    else
      list.suppress("Expect");
  }
  if (req.response_sink)
    t.sink = req.response_sink;
  else if (req.sink)
    t.sink = function_sink(req.sink);
  t.body_limit = req.body_limit;

  const char* protocols = options.allow_plain_http ? "http,https" : "https";
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, protocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_PATH_AS_IS, 1L);  // the signer signed this exact path
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.trust.ca_file) set(CURLOPT_CAINFO, options.trust.ca_file->c_str());
  // A null path switches off libcurl's built-in CA directory, so certificates installed there do
  // not widen what the configured file accepts. A configured directory takes precedence over
  // file_alone.
  if (options.trust.ca_dir)
    set(CURLOPT_CAPATH, options.trust.ca_dir->c_str());
  else if (options.trust.file_alone)
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_HTTPHEADER, list.list());
  set(CURLOPT_ERRORBUFFER, t.error_buffer);
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  // Large buffers only where large bodies flow: each is allocated afresh for every request,
  // and pages that big come from the kernel and go back to it each time.
  std::size_t receive = options.receive_buffer_size;
  if (req.method == "HEAD") {
    receive = kMinReceiveBuffer;  // no body ever comes, and curl's headers have a buffer of their own
  } else if (req.method != "GET") {
    receive = std::min(receive, kSmallBodyBuffer);
  } else if (const auto limit = t.sink ? t.sink->size_limit() : std::nullopt) {
    // The sink's limit shrinks the buffer, but not below 16 KiB: with 256 KiB configured, a limit
    // of 100000 gives 100000 bytes and a limit of 4096 gives 16384.
    receive =
        static_cast<std::size_t>(std::min<std::uint64_t>(receive, std::max<std::uint64_t>(*limit, kSmallBodyBuffer)));
  }
  std::size_t send = options.send_buffer_size;
  if (const auto* stream = std::get_if<StreamBody>(&req.body)) {
    // Sized to the stream in the same way: a 20000-byte stream gets 20000 bytes, a shorter one 16
    // KiB, and a long one the configured size.
    send = static_cast<std::size_t>(
        std::min<std::uint64_t>(send, std::max<std::uint64_t>(stream->length, kSmallBodyBuffer)));
  } else {
    send = std::min(send, kSmallBodyBuffer);
  }
  set(CURLOPT_BUFFERSIZE, static_cast<long>(std::clamp<std::size_t>(receive, kMinReceiveBuffer, CURL_MAX_READ_SIZE)));
  set(CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(std::clamp<std::size_t>(send, kMinUploadBuffer, kMaxUploadBuffer)));
  // For curl, zero means its built-in connect timeout, not the absence of one.
  const auto connect = req.connect_timeout.value_or(options.connect_timeout);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));

  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &on_write);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
  set(CURLOPT_PREREQFUNCTION, &on_prereq);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&t));
  set(CURLOPT_CLOSESOCKETFUNCTION, &on_close_socket);
  set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&closer));
  set(CURLOPT_SOCKOPTFUNCTION, &on_socket_options);
  set(CURLOPT_SOCKOPTDATA, static_cast<void*>(&closer));

  // Method and body.
  if (auto* text = std::get_if<std::string>(&req.body)) t.body_length = text->size();
  if (auto* stream = std::get_if<StreamBody>(&req.body)) {
    if (!stream->read) return construction(HttpErrorReason::invalid_request, "streamed body without a reader");
    t.body_length = stream->length;
  }
  // The order of these branches matters. Small in-memory bodies go through POSTFIELDS unless they
  // must wait for a 100 answer, and a PUT or POST without a body goes there too, so that it
  // announces a length of zero. Streams, larger strings and waiting bodies are read through
  // on_read. For example, a 10 KiB PUT takes the first route and a 100 KiB one the second, while a
  // bodiless DELETE only needs its method name.
  if (req.method == "HEAD") {
    if (has_body) return construction(HttpErrorReason::invalid_request, "HEAD with a body");
    set(CURLOPT_NOBODY, 1L);
  } else if (const auto* text = std::get_if<std::string>(&req.body);
             !expect_continue &&
             (has_body ? text && text->size() <= kOneSendBody : req.method == "PUT" || req.method == "POST")) {
    // Headers and body leave in one send, which wakes the peer once; curl keeps the bytes, so
    // its own resend on a dead reused connection needs no rewind.
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body_length));
    set(CURLOPT_POSTFIELDS, text ? text->data() : "");
    // POSTFIELDS makes the request a POST, so any other method has to be named.
    if (req.method != "POST") set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
    t.body_with_head = true;
  } else if (has_body || req.method == "PUT" || req.method == "POST") {
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.body_length));
    set(CURLOPT_READFUNCTION, &on_read);
    set(CURLOPT_READDATA, static_cast<void*>(&t));
    set(CURLOPT_SEEKFUNCTION, &on_seek);
    set(CURLOPT_SEEKDATA, static_cast<void*>(&t));
    // UPLOAD makes the request a PUT, so any other method has to be named.
    if (req.method != "PUT") set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  } else if (req.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (rc != CURLE_OK)
    return construction(HttpErrorReason::invalid_request,
                        std::string("curl refused an option: ") + curl_easy_strerror(rc));

  t.stall_timeout = req.stall_timeout.value_or(options.stall_timeout);
  t.total_timeout = req.total_timeout.value_or(options.total_timeout);
  return {};
}

namespace {

HttpResponse take_response(Transfer& t) {
  HttpResponse r = std::move(t.response);
  long code = 0;
  // curl's code replaces the one parsed in on_header, which stays when curl has none to give.
  if (curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &code) == CURLE_OK && code > 0)
    r.status = static_cast<std::uint16_t>(code);
  // An answer outside 2xx never went to the sink, so its body is returned here even for a sink
  // request.
  if (!t.to_sink) r.body = std::move(t.body);
  r.sends = t.sends;
  return r;
}

HttpError classify_failure(Transfer& t, CURLcode code) {
  using F = HttpFailure;
  using K = ConnectorErrorKind;
  using R = HttpErrorReason;
  std::string detail = t.error_buffer[0] ? std::string(t.error_buffer) : std::string(curl_easy_strerror(code));
  HttpError e;
  // A stop from a callback reaches this point as a write or abort error, so the recorded reason is
  // looked at before the code. Refused and oversized answers count as response failures because
  // the server did answer; a failing body source or sink is the caller's own.
  if (t.abort_reason) {
    const bool refused = *t.abort_reason == R::response_refused || *t.abort_reason == R::body_too_large;
    e = make_error(refused ? F::response : F::dispatch, refused ? K::other : K::user, *t.abort_reason, t.abort_message);
  } else {
    switch (code) {
      case CURLE_URL_MALFORMAT:
        e = make_error(F::construction, K::user, R::invalid_url, detail);
        break;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_CONNECT:
        e = make_error(F::dispatch, K::io, R::connect_failed, detail);
        break;
      case CURLE_OPERATION_TIMEDOUT:  // only curl's connect limit is set; the others are ours
        e = make_error(F::dispatch, K::timeout, R::connect_timeout, detail);
        break;
      case CURLE_SEND_ERROR:
      case CURLE_SEND_FAIL_REWIND:
        e = make_error(F::dispatch, K::io, R::send_failed, detail);
        break;
      case CURLE_PEER_FAILED_VERIFICATION:
        e = make_error(F::dispatch, K::other, R::certificate_untrusted, detail);
        break;
      case CURLE_SSL_CACERT_BADFILE:
        e = make_error(F::dispatch, K::other, R::trust_unreadable, detail);
        break;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_SSL_SHUTDOWN_FAILED:
        e = make_error(F::dispatch, K::other, R::tls_failed, detail);
        break;
      case CURLE_GOT_NOTHING:
        // Closed or reset before a status line: nothing was answered, so the request was not delivered.
        e = make_error(F::dispatch, K::io, R::no_response, detail);
        break;
      case CURLE_RECV_ERROR:
        // Without a status nothing usable was answered. With one, the failure belongs to the
        // response, and headers_complete tells a broken body from headers that were cut off.
        if (t.response.status == 0)
          e = make_error(F::dispatch, K::io, R::no_response, detail);
        else
          e = make_error(F::response, K::io, t.headers_complete ? R::body_incomplete : R::no_response, detail);
        break;
      case CURLE_PARTIAL_FILE:
        e = make_error(F::response, K::io, R::body_incomplete, detail);
        break;
      case CURLE_UNSUPPORTED_PROTOCOL:  // schemes are checked before; this is an HTTP/0.9 answer
      case CURLE_WEIRD_SERVER_REPLY:
      case CURLE_BAD_CONTENT_ENCODING:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
      case CURLE_HTTP3:
        e = make_error(F::response, K::io, R::malformed_response, detail);
        break;
      case CURLE_WRITE_ERROR:
        e = make_error(F::dispatch, K::user, R::body_sink_aborted, detail);
        break;
      case CURLE_READ_ERROR:
      case CURLE_ABORTED_BY_CALLBACK:
        e = make_error(F::dispatch, K::user, R::body_source_failed, detail);
        break;
      default:
        e = make_error(F::dispatch, K::other, R::other, detail);
        break;
    }
  }
  e.curl_code = static_cast<int>(code);
  // The status and headers already received go along with the error. They are copied without the
  // body, so the caller can see how far the answer got.
  if (t.response.status != 0) {
    HttpResponse partial;
    partial.status = t.response.status;
    partial.headers = t.response.headers;
    e.partial = std::move(partial);
  }
  return e;
}

}  // namespace

HttpResult finished_result(Transfer& t, CURLcode code) {
  // Must precede the general error check, which would report the deliberately cut error document
  // as a failure.
  if (code == CURLE_WRITE_ERROR && t.error_body_cut) return take_response(t);
  if (code != CURLE_OK) return std::unexpected(classify_failure(t, code));
  // An answer without a body never reached on_write, so a 2xx one such as a 204 is shown to the
  // sink only now. A refusal is reported with the code it would have had at the first body byte.
  if (!decide_sink(t)) return std::unexpected(classify_failure(t, CURLE_WRITE_ERROR));
  return take_response(t);
}

}  // namespace qv::aws::http::detail
