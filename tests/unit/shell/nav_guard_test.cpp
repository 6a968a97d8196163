/*
 * Feeds a table of URLs to allow_navigation. Those expected to pass have the quorvane scheme and
 * exactly localhost as host, whatever the port, path or query; the same host over http or https is
 * refused, and so is localhost as a mere prefix.
 */
#include "shell/nav_guard.h"

#include <gtest/gtest.h>

namespace qv::shell {
namespace {

TEST(NavigationGuard, OnlyTheFrontEndItself) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"quorvane://localhost/index.html", true},
      {"quorvane://localhost/", true},
      {"quorvane://localhost:1234/x?y#z", true},
      {"quorvane://other/index.html", false},
      {"quorvane://localhost.evil/index.html", false},
      {"http://localhost/", false},
      {"https://localhost:8080/", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"file:///etc/passwd", false},
      {"data:text/html,hi", false},
      {"javascript:alert(1)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(allow_navigation(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace qv::shell
