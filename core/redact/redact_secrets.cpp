/*
 * Replaces the pieces of a text that look like secrets with a fixed marker, using four patterns
 * applied one after another. Each stage searches the previous stage's result: the regular
 * expression proposes a match, `decide` accepts or rejects it by rules RE2 cannot express, and
 * `apply` rebuilds the text from the accepted edits. After each stage that changed something,
 * `move_ranges` carries the caller's ranges over to the new text, so their offsets fit the input
 * of the next stage.
 */
#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/secure/wipe.h"
#include "core/redact/redact.h"
#include "core/redact/redact_tracking.h"
#include "core/redact/redact_unicode.h"

namespace qv {
namespace {

using redact_detail::kUnicodeSpaceClass;

// The angle brackets matter: the labelled and opaque patterns exclude them from their values, so a
// later stage does not take the marker for a new secret. Its length also enters the offset
// arithmetic in `move_ranges`.
constexpr std::string_view kRedacted = "<redacted>";

// Group 1 is the label with its separator and opening quote, which stay in the text; group 2 is
// the value, which is replaced.
std::string labelled_pattern() {
  // RE2 has no free-spacing mode, so the pattern is assembled here. The leading word boundary
  // is checked in code (Unicode rules); the trailing one always holds, because the separator
  // that must follow the label is never a word character.
  static constexpr std::string_view kLabels[] = {"aws_secret_access_key",
                                                 "secret_access_key",
                                                 "secretaccesskey",
                                                 "aws_session_token",
                                                 "session_token",
                                                 "sessiontoken",
                                                 "aws_access_key_id",
                                                 "access_key_id",
                                                 "accesskeyid",
                                                 "refresh_token",
                                                 "refreshtoken",
                                                 "access_token",
                                                 "accesstoken",
                                                 "id_token",
                                                 "idtoken",
                                                 "client_secret",
                                                 "clientsecret",
                                                 "code_verifier",
                                                 "codeverifier",
                                                 "device_code",
                                                 "devicecode",
                                                 "token_code",
                                                 "tokencode",
                                                 "mfa_code",
                                                 "mfacode",
                                                 "external_id",
                                                 "externalid",
                                                 "password",
                                                 "passphrase",
                                                 "secret",
                                                 "authorization",
                                                 "x-amz-security-token",
                                                 "x-amz-signature",
                                                 "x-amz-credential",
                                                 "x-amz-sso_bearer_token",
                                                 "bearer_token",
                                                 "bearertoken",
                                                 "credential",
                                                 "signature"};
  std::string ws = "[" + std::string(kUnicodeSpaceClass) + "]*";
  std::string p = "(?i)((?:";
  for (std::size_t i = 0; i < std::size(kLabels); ++i) {
    if (i) p += '|';
    p += RE2::QuoteMeta(kLabels[i]);
  }
  // The optional quotes admit JSON as well as plain pairs: in "password": "hunter2" the label's
  // closing quote, the colon, the space and the value's opening quote all fall into group 1, and
  // only hunter2 is replaced.
  p += ")\"?" + ws + "[:=]" + ws + "\"?)";
  // The value ends at a quote, white space or one of the listed delimiters, and shorter values
  // than three characters are left alone.
  p += "([^\"'" + std::string(kUnicodeSpaceClass) + ",;)}\\]&<>]{3,})";
  return p;
}

// Group 1 keeps the delimiter and the parameter name. The value runs to the next & or white space,
// so slashes and percent escapes inside it are taken too.
std::string sigv4_query_pattern() {
  return "(?i)([?&](?:X-Amz-Signature|X-Amz-Credential|X-Amz-Security-Token)=)[^&" + std::string(kUnicodeSpaceClass) +
         "]+";
}

enum class PatternKind { KeyIds, Sigv4Query, Labelled, Opaque };

struct Pattern {
  Pattern(const char* name, PatternKind kind, const std::string& text) : kind(kind), re(text, options()) {
    // A pattern that does not compile ends the process, because going on would mean writing text
    // without that check. The message goes to stderr directly: the logger itself depends on these
    // patterns.
    if (!re.ok()) {
      std::fprintf(stderr, "%s pattern: %s\n", name, re.error().c_str());
      std::abort();
    }
  }
  static RE2::Options options() {
    RE2::Options o;
    // RE2's own error output is off, since the constructor reports the error together with the
    // pattern's name.
    o.set_log_errors(false);
    return o;
  }
  PatternKind kind;
  RE2 re;
};

// Compiled once; members are built in declaration order.
struct Patterns {
  Pattern key_ids{"key_ids", PatternKind::KeyIds,
                  R"(\b(?:AKIA|ASIA|AIDA|AROA|ANPA|ANVA|APKA|ABIA|ACCA)[0-9A-Z]{8,}\b)"};
  Pattern labelled{"labelled", PatternKind::Labelled, labelled_pattern()};
  Pattern sigv4_query{"sigv4_query", PatternKind::Sigv4Query, sigv4_query_pattern()};
  // Length and alphabet only; `decide` adds the demand for a digit and a capital.
  Pattern opaque{"opaque", PatternKind::Opaque, "[A-Za-z0-9+/=_-]{40,}"};
};

// Compiled on the first redaction; the language makes this initialisation safe when threads race
// for it.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Byte offsets into the input of the current stage, not into the caller's original text.
struct Edit {
  std::size_t begin;
  std::size_t end;
};

// NoMatchHere rejects only this starting point, so the search resumes one character later; Keep
// accepts the run as harmless and skips all of it.
enum class Verdict { NoMatchHere, Keep, Replace };

struct Decision {
  Verdict verdict;
  Edit edit{};  // for Replace: the bytes that become "<redacted>"
};

// Separates random-looking runs from long ordinary ones: a 64-digit lower-case hexadecimal digest
// has no capital and is kept.
bool has_digit_and_upper(std::string_view run) {
  bool digit = false, upper = false;
  for (char c : run) {
    digit |= c >= '0' && c <= '9';
    upper |= c >= 'A' && c <= 'Z';
  }
  return digit && upper;
}

// `g` holds the match groups as views into `text`, so subtracting the data pointers gives byte
// offsets.
Decision decide(PatternKind kind, std::string_view text, const re2::StringPiece* g) {
  const std::size_t b = static_cast<std::size_t>(g[0].data() - text.data());
  const std::size_t e = b + g[0].size();
  switch (kind) {
    case PatternKind::KeyIds:
      // RE2's ASCII \b also holds next to a non-ASCII letter; Unicode's does not.
      if (redact_detail::word_char_before(text, b) || redact_detail::word_char_at(text, e))
        return {Verdict::NoMatchHere};
      return {Verdict::Replace, {b, e}};
    case PatternKind::Sigv4Query:
      return {Verdict::Replace, {b + g[1].size(), e}};
    case PatternKind::Labelled: {
      if (redact_detail::word_char_before(text, b)) return {Verdict::NoMatchHere};
      const std::size_t vb = static_cast<std::size_t>(g[2].data() - text.data());
      return {Verdict::Replace, {vb, vb + g[2].size()}};
    }
    case PatternKind::Opaque:
      if (!has_digit_and_upper(g[0])) return {Verdict::Keep};
      return {Verdict::Replace, {b, e}};
  }
  return {Verdict::Keep};
}

// Applies one pattern to `in`. Returns false (and leaves `out` alone) when nothing was
// replaced; otherwise writes the result to `out` and the replaced input ranges to `edits`.
bool apply(const Pattern& p, std::string_view in, std::string& out, std::vector<Edit>& edits) {
  edits.clear();
  re2::StringPiece g[3];
  // RE2 fills only the groups asked for; `decide` must not read a group beyond this count for the
  // given kind.
  const int ngroups = p.kind == PatternKind::Labelled ? 3 : p.kind == PatternKind::Sigv4Query ? 2 : 1;
  std::size_t pos = 0;
  // The whole text is passed with a start offset instead of a substring, so \b can still see the
  // character before `pos`.
  while (pos < in.size() &&
         p.re.Match(re2::StringPiece(in.data(), in.size()), pos, in.size(), RE2::UNANCHORED, g, ngroups)) {
    const std::size_t b = static_cast<std::size_t>(g[0].data() - in.data());
    const Decision d = decide(p.kind, in, g);
    switch (d.verdict) {
      case Verdict::NoMatchHere:
        // Skipping the whole match could hide a good one inside it. In "xpassword:secret=abc" the
        // label password is rejected because of the x, yet its match runs to the end; stepping on
        // by one character lets secret=abc be found.
        pos = b + redact_detail::utf8_step(in, b);
        break;
      case Verdict::Keep:
        // No part of a run can have the digit or capital that the whole run lacks, so nothing is
        // missed by skipping it.
        pos = b + g[0].size();
        break;
      case Verdict::Replace:
        edits.push_back(d.edit);
        // Resuming after the match keeps the edits sorted and free of overlap, which the copy loop
        // below and `move_ranges` rely on.
        pos = b + g[0].size();
        break;
    }
  }
  if (edits.empty()) return false;
  out.clear();
  out.reserve(in.size() + edits.size() * kRedacted.size());
  std::size_t copied = 0;
  // For "password=hunter2 ok" the edit is [9, 16): nine bytes are copied, the marker is added, and
  // the tail from byte 16 follows after the loop.
  for (const Edit& ed : edits) {
    out.append(in.substr(copied, ed.begin - copied));
    out.append(kRedacted);
    copied = ed.end;
  }
  out.append(in.substr(copied));
  return true;
}

// Shifts each range by the length change of the edits before it. An edit of [10, 30) shrinks 20
// bytes to 10, so [40, 45) becomes [30, 35); [5, 10) only touches the edit and stays, while [28,
// 35) overlaps it and is given up.
void move_ranges(std::span<TrackedRange> ranges, const std::vector<Edit>& edits) {
  for (TrackedRange& r : ranges) {
    if (!r.kept) continue;
    std::ptrdiff_t shift = 0;
    for (const Edit& ed : edits) {
      if (ed.end <= r.begin) {
        shift += static_cast<std::ptrdiff_t>(kRedacted.size()) - static_cast<std::ptrdiff_t>(ed.end - ed.begin);
      } else if (ed.begin < r.end) {
        r.kept = false;
        break;
      }
    }
    // Signed arithmetic, because a replacement may shorten or lengthen the text.
    r.begin = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r.begin) + shift);
    r.end = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(r.end) + shift);
  }
}

}  // namespace

std::string redact_secrets_tracking(std::string_view text, std::span<TrackedRange> ranges) {
  const Patterns& ps = patterns();
  // The order matters. A key id at the start of a credential parameter becomes the marker first;
  // the query pattern then still takes the whole value, marker included, whereas the labelled
  // pattern would stop at the angle bracket.
  const Pattern* order[] = {&ps.key_ids, &ps.sigv4_query, &ps.labelled, &ps.opaque};
  // Two buffers used in turn; a stage that finds nothing costs no copy.
  std::string buf[2];
  int current = -1;  // -1: still the caller's text
  std::vector<Edit> edits;
  for (const Pattern* p : order) {
    std::string_view in = current < 0 ? text : std::string_view(buf[current]);
    // Picks the buffer that is not being read: 0 at the start, then 1, then 0 again.
    const int next = current == 0 ? 1 : 0;
    if (apply(*p, in, buf[next], edits)) {
      move_ranges(ranges, edits);
      if (current >= 0) secure::wipe(buf[current]);  // it may still hold what later stages caught
      current = next;
    }
  }
  if (current < 0) return std::string(text);
  // An array element is not moved implicitly on return, so the move is spelled out to avoid a
  // copy.
  return std::move(buf[current]);
}

std::string redact_secrets(std::string_view text) { return redact_secrets_tracking(text, {}); }

}  // namespace qv
