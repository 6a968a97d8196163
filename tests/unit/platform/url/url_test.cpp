// The parts of the library that Node's table does not reach: host records, setters,
// form encoding, origins and refusals of malformed text.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/url/form_urlencoded.h"
#include "platform/url/url.h"

namespace qv::url {
namespace {

// Parses text that a test expects to be valid. A failure is recorded together with the text but
// does not end the test: the caller gets an about:blank record instead, so it never dereferences
// an empty result and its later checks fail on plain values.
Url parsed(std::string_view text) {
  auto url = Url::parse(text);
  EXPECT_TRUE(url.has_value()) << text;
  return url ? *url : *Url::parse("about:blank");
}

TEST(UrlHost, RecordsKindAndNumericValue) {
  struct Case {
    std::string_view input;
    HostKind kind;
    std::string_view text;
  };
  // Special schemes lower the case of the host and read numeric forms: in 0x7f.1 the first part is
  // 127 and the last part fills the remaining three bytes, giving 127.0.0.1. Other schemes keep
  // the host as written. A file URL has a record even without a host, and localhost there becomes
  // the same empty host.
  const Case cases[] = {
      {"http://LocalHost:9000", HostKind::kDomain, "localhost"},
      {"http://0x7f.1", HostKind::kIpv4, "127.0.0.1"},
      {"http://[::1]:8080", HostKind::kIpv6, "[::1]"},
      {"foo://Opaque.Host", HostKind::kOpaque, "Opaque.Host"},
      {"file:///etc", HostKind::kEmpty, ""},
      {"file://localhost/etc", HostKind::kEmpty, ""},
  };
  for (const auto& c : cases) {
    const auto url = parsed(c.input);
    // The next checks dereference the record, so the test has to stop here if there is none.
    ASSERT_TRUE(url.host_record()) << c.input;
    EXPECT_EQ(url.host_record()->kind, c.kind) << c.input;
    EXPECT_EQ(url.host_record()->text, c.text) << c.input;
  }
  // The first octet sits in the top byte: 127.1 is 0x7F000001, and shifting it right by 24 leaves
  // 127.
  EXPECT_EQ(parsed("http://127.1").host_record()->ipv4 >> 24, 127u);
  // The dotted tail fills the last two 16-bit pieces: 1.2 gives 1 * 256 + 2 = 0x0102, and 3.4
  // gives 0x0304.
  const auto v6 = parsed("http://[::ffff:1.2.3.4]").host_record()->ipv6;
  EXPECT_EQ(v6[5], 0xffff);
  EXPECT_EQ(v6[6], 0x0102);
  EXPECT_EQ(v6[7], 0x0304);
  // A mailto URL has no host at all, which is a missing record and not the empty kind that file
  // URLs get.
  EXPECT_FALSE(parsed("mailto:a@b").host_record());
}

TEST(UrlHost, LocalHosts) {
  struct Case {
    std::string_view input;
    bool local;
  };
  // Local means the exact domain localhost, an IPv4 address whose first octet is 127, or ::1. The
  // number 2130706433 is 127 * 2^24 + 1, so it is 127.0.0.1. A trailing dot, an IPv4 address
  // mapped into IPv6 and the opaque host of foo: do not count.
  const Case cases[] = {
      {"http://localhost:9000", true},   {"http://LOCALHOST", true},
      {"http://localhost.", false},      {"http://127.0.0.1", true},
      {"http://127.255.1.2", true},      {"http://127.1", true},
      {"http://2130706433", true},       {"http://128.0.0.1", false},
      {"http://10.0.0.5", false},        {"http://[::1]:8080", true},
      {"http://[0:0:0:0:0:0:0:1]", true}, {"http://[::ffff:127.0.0.1]", false},
      {"http://[::2]", false},           {"foo://localhost", false},
      {"http://localhost.example", false},
  };
  for (const auto& c : cases) {
    // The record is dereferenced unchecked, so each case in the table needs a URL that has a host.
    EXPECT_EQ(is_local_host(*parsed(c.input).host_record()), c.local) << c.input;
  }
}

TEST(UrlRecord, EmptyQueryAndFragmentDifferFromNone) {
  const auto bare = parsed("https://h");
  EXPECT_FALSE(bare.query());
  EXPECT_FALSE(bare.fragment());
  // A bare "?" or "#" gives a part that is present but empty. search() returns the same text for
  // empty and missing, so only query() and href() show the difference.
  const auto empty = parsed("https://h?#");
  ASSERT_TRUE(empty.query());
  ASSERT_TRUE(empty.fragment());
  EXPECT_EQ(*empty.query(), "");
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.href(), "https://h/?#");
}

TEST(UrlRecord, PortsAndDefaults) {
  // A port equal to the scheme's default is dropped while parsing, so port_number() has nothing to
  // give. effective_port() fills in the default, 443 here, and stays empty for schemes without
  // one, file included.
  EXPECT_EQ(parsed("https://h:443").port_number(), std::nullopt);
  EXPECT_EQ(parsed("https://h").effective_port(), 443);
  EXPECT_EQ(parsed("https://h:8443").effective_port(), 8443);
  EXPECT_EQ(parsed("foo://h").effective_port(), std::nullopt);
  EXPECT_EQ(parsed("file:///x").effective_port(), std::nullopt);
  EXPECT_TRUE(parsed("wss://h").is_special());
  EXPECT_FALSE(parsed("s3://h").is_special());
  EXPECT_TRUE(parsed("mailto:x").has_opaque_path());
}

TEST(UrlParse, RefusalsCarryAKindAndNoInput) {
  struct Case {
    std::string_view input;
    UrlErrorCode code;
  };
  // The first case has no colon and hence no scheme, and no base to borrow one from. 65536 is one
  // more than a 16-bit port can hold. The byte 0xff cannot occur in UTF-8, and the last three
  // cases are sequences that a loose decoder might let through.
  const Case cases[] = {
      {"s3.example.com", UrlErrorCode::kInvalidScheme},
      {"https://", UrlErrorCode::kInvalidHost},
      {"https://[::1", UrlErrorCode::kInvalidHost},
      {"http://256.0.0.1", UrlErrorCode::kInvalidHost},
      {"https://h:65536", UrlErrorCode::kInvalidPort},
      {"https://h:8a", UrlErrorCode::kInvalidPort},
      {"https://user@", UrlErrorCode::kMissingCredentialsHost},
      {"https://h/\xff", UrlErrorCode::kInvalidInput},
      {"https://h/\xc0\xaf", UrlErrorCode::kInvalidInput},    // overlong "/"
      {"https://h/\xed\xa0\x80", UrlErrorCode::kInvalidInput},  // a surrogate
      {"https://h/\xe2\x82", UrlErrorCode::kInvalidInput},      // cut short
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    // error() may only be read from a failed parse, so an unexpected success must end the test
    // before the next lines.
    ASSERT_FALSE(url) << c.input;
    EXPECT_EQ(url.error().code, c.code) << c.input;
    // The message must not contain the input as a whole. A message that quotes just a part of it
    // would still pass.
    EXPECT_EQ(url.error().message.find(c.input), std::string::npos);
  }
}

// The text itself is plain ASCII, so the fault shows only once the host is percent-decoded: %ff is
// no UTF-8 byte, and %C3 starts a two-byte sequence that the following "m" does not continue.
TEST(UrlParse, PercentEncodedNonUtf8HostIsRefused) {
  EXPECT_FALSE(Url::parse("https://ex%ff.com"));
  EXPECT_FALSE(Url::parse("https://ex%C3mple.com"));
}

TEST(UrlSetters, PathnameReplacesThePathAndEncodes) {
  struct Case {
    std::string_view base, path, href;
  };
  const Case cases[] = {
      {"https://oidc.example.com", "/authorize", "https://oidc.example.com/authorize"},
      {"https://h/base/path?x=1#top", "/authorize", "https://h/authorize?x=1#top"},
      {"https://h/a", "b c", "https://h/b%20c"},
      {"https://h/a", "/x/../y/./z", "https://h/y/z"},
      {"https://h/a", "\\x\\y", "https://h/x/y"},
      {"https://h/a", "/q?#", "https://h/q%3F%23"},
      {"foo://h/a", "x", "foo://h/x"},
      {"foo:/a", "//p", "foo:/.//p"},
      {"mailto:a@b", "/x", "mailto:a@b"},
  };
  for (const auto& c : cases) {
    auto url = parsed(c.base);
    url.set_pathname(c.path);
    EXPECT_EQ(url.href(), c.href) << c.base << " + " << c.path;
  }
}

TEST(UrlSetters, SearchAndHash) {
  auto url = parsed("https://h/p?old#f");
  // One leading "?" is taken as the separator and dropped. The "#" becomes %23, so it cannot end
  // the query early, and the old fragment is kept.
  url.set_search("?a=b c'#");
  EXPECT_EQ(url.href(), "https://h/p?a=b%20c%27%23#f");
  url.set_search("");
  EXPECT_EQ(url.href(), "https://h/p#f");
  url.set_hash("x y");
  EXPECT_EQ(url.href(), "https://h/p#x%20y");
  url.set_hash("");
  EXPECT_EQ(url.href(), "https://h/p");

  // The space belongs to the opaque path. With the fragment gone it would stand at the very end,
  // where parsing strips spaces, so the setter drops it and href() still parses back to the same
  // URL.
  auto opaque = parsed("sc:a #f");
  opaque.set_hash("");
  EXPECT_EQ(opaque.href(), "sc:a");
}

TEST(FormUrlencoded, EncodesLikeTheSerializer) {
  struct Case {
    std::string_view in, out;
  };
  // Letters, digits and * - . _ pass unchanged. A space becomes "+", so a real "+" has to become
  // %2B to stay distinct. Other characters are encoded byte by byte in UTF-8, which gives two
  // escapes for é.
  const Case cases[] = {
      {"AZaz09*-._", "AZaz09*-._"},
      {"a b", "a+b"},
      {"http://127.0.0.1:4000/oauth/callback", "http%3A%2F%2F127.0.0.1%3A4000%2Foauth%2Fcallback"},
      {"sso:account:access", "sso%3Aaccount%3Aaccess"},
      {"~!'()+&=%", "%7E%21%27%28%29%2B%26%3D%25"},
      {"é", "%C3%A9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencode(c.in), c.out) << c.in;
}

TEST(FormUrlencoded, AppendKeepsTheQueryInFrontAndTheFragmentAtTheEnd) {
  const std::vector<FormPair> pairs = {{"response_type", "code"}, {"scopes", "sso:account:access"}};
  struct Case {
    std::string_view base, href;
  };
  const Case cases[] = {
      {"https://h/authorize", "https://h/authorize?response_type=code&scopes=sso%3Aaccount%3Aaccess"},
      {"https://h/?x=1#frag", "https://h/?x=1&response_type=code&scopes=sso%3Aaccount%3Aaccess#frag"},
      {"https://h/??x", "https://h/??x&response_type=code&scopes=sso%3Aaccount%3Aaccess"},
      {"https://h/?", "https://h/?response_type=code&scopes=sso%3Aaccount%3Aaccess"},
  };
  for (const auto& c : cases) {
    auto url = parsed(c.base);
    append_query_pairs(url, pairs);
    EXPECT_EQ(url.href(), c.href) << c.base;
  }
}

TEST(FormUrlencoded, ParsesPairsAsTheStandardSplitsThem) {
  struct Case {
    std::string_view in;
    std::vector<FormPair> out;
  };
  // The text is split at "&" first, then at the first "=" of each piece, and decoded last, so %3D
  // and %26 end up as data. Empty pieces are skipped, repeated names are kept in order, and a
  // broken escape such as %zz or %4 stays as it is.
  const Case cases[] = {
      {"code=abc&state=S", {{"code", "abc"}, {"state", "S"}}},
      {"a+b=c+d&e%3D=%26", {{"a b", "c d"}, {"e=", "&"}}},
      {"&&x&y=&=z&", {{"x", ""}, {"y", ""}, {"", "z"}}},
      {"k=v=w&k=2", {{"k", "v=w"}, {"k", "2"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urldecode(c.in), c.out) << c.in;
}

TEST(UrlParse, RelativeReferencesResolveAgainstABase) {
  struct Case {
    std::string_view base, input, href;  // empty href: refused
  };
  // A reference replaces the base from its first given part onward: "?x" keeps the path, "#f"
  // keeps the query too, and "c" replaces the last segment, so /a/b becomes /a/c. The base's
  // fragment is not inherited. "http:/p" has the base's scheme but no "//", so it counts as
  // relative. %2e is a dot segment. The mailto and file bases are refused for these references.
  const Case cases[] = {
      {"http://127.0.0.1", "/oauth/callback?code=a&state=b", "http://127.0.0.1/oauth/callback?code=a&state=b"},
      {"http://127.0.0.1", "/oauth/./callback", "http://127.0.0.1/oauth/callback"},
      {"http://127.0.0.1", "/oauth/%2e/callback", "http://127.0.0.1/oauth/callback"},
      {"http://127.0.0.1", "/oauth/x/../callback/", "http://127.0.0.1/oauth/callback/"},
      {"http://127.0.0.1", "//other.example/x", "http://other.example/x"},
      {"http://127.0.0.1", "https://other:8/p?q", "https://other:8/p?q"},
      {"http://127.0.0.1", "", "http://127.0.0.1/"},
      {"http://h/a/b?q#f", "?x", "http://h/a/b?x"},
      {"http://h/a/b?q", "#f", "http://h/a/b?q#f"},
      {"http://h/a/b", "c", "http://h/a/c"},
      {"http://h/a/b", "../c", "http://h/c"},
      {"http://h/a/b", "http:/p", "http://h/p"},
      {"http://h/a/b", "\\x", "http://h/x"},
      {"http://u:p@h:81/a", "/b", "http://u:p@h:81/b"},
      {"mailto:x", "/y", ""},
      {"file:///a", "b", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.input));
    const Url base = parsed(c.base);
    auto url = Url::parse(c.input, base);
    if (c.href.empty()) {
      EXPECT_FALSE(url.has_value());
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error().message;
    EXPECT_EQ(url->href(), c.href);
  }
  EXPECT_FALSE(Url::parse("/oauth/callback").has_value()) << "no base, no relative reference";
}

TEST(UrlOrigin, SameOriginComparesTupleOrigins) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {"http://localhost:1430/x", "HTTP://LOCALHOST:1430/y?q", true},
      {"https://h", "https://h:443/", true},
      {"http://h", "https://h", false},
      {"http://h:80", "http://h:8080", false},
      {"http://127.0.0.1", "http://127.1", true},
      {"http://127.0.0.1", "http://localhost", false},
      {"http://[::1]", "http://[0::1]", true},
      {"file:///a", "file:///a", false},
      {"foo://h", "foo://h", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed(c.a).same_origin(parsed(c.b)), c.same) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace qv::url
