/*
 * Table-driven checks of percent-encoding, where slashes can be kept, and of path normalization,
 * which resolves dot segments and merges repeated slashes.
 */
#include "platform/aws/sigv4/uri_encode.h"

#include <gtest/gtest.h>

namespace qv::aws {
namespace {

TEST(UriEncode, Table) {
  // A percent sign is encoded like other reserved bytes, so "%2F" becomes "%252F". The NUL case
  // passes an explicit length because a view built from the bare literal would end at the NUL.
  const struct { std::string_view in; bool keep_slash; std::string_view out; } cases[] = {
      {"AZaz09-._~", false, "AZaz09-._~"},
      {"a b+c=d&e", false, "a%20b%2Bc%3Dd%26e"},
      {"/a/b//c", true, "/a/b//c"},
      {"/a/b", false, "%2Fa%2Fb"},
      {"%2F", true, "%252F"},
      {"\xe1\x88\xb4", true, "%E1%88%B4"},
      {std::string_view("\0\xff", 2), false, "%00%FF"},
      {"*!'()", false, "%2A%21%27%28%29"},
  };
  for (const auto& c : cases) EXPECT_EQ(uri_encode(c.in, c.keep_slash), c.out) << c.in;
}

TEST(NormalizeUriPath, Table) {
  // In "/a/./b/../c/" the "." vanishes, ".." removes b and the trailing slash stays, giving
  // "/a/c/". A ".." at the root has nothing to remove.
  const struct { std::string_view in, out; } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"//", "/"},
      {"//example//", "/example/"},
      {"/example/..", "/"},
      {"/example1/example2/../..", "/"},
      {"/./", "/"},
      {"/./example", "/example"},
      {"/a/./b/../c/", "/a/c/"},
      {"/a/.", "/a"},
      {"/../../a", "/a"},
      {"/a..b/.c", "/a..b/.c"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_uri_path(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv::aws
