/*
 * Checks which page may call which native command. A URL is first reduced to its origin text, or
 * to nothing if it has no usable one. An AllowList, built from command and window pairs plus a set
 * of origins, then judges a CallSite holding the command, window, main-view flag and origin.
 * Origins are compared as text, so listed ones must be written in the same normal form that
 * origin_of gives.
 */
#include "platform/webview/allow_list.h"
#include "platform/webview/origin.h"

#include <gtest/gtest.h>

namespace qv::webview {
namespace {

TEST(Origin, OfUrls) {
  struct Case {
    std::string_view url;
    std::optional<std::string> origin;
  };
  // The origin is scheme and host in lower case, plus the port unless it is the scheme's default:
  // 80 is dropped for http, while 8080 is kept. Credentials, path, query and fragment are left
  // out. A URL without a host or with a malformed port gives none.
  const Case cases[] = {
      {"quorvane://localhost/index.html", "quorvane://localhost"},
      {"quorvane://localhost", "quorvane://localhost"},
      {"QUORVANE://LocalHost/x?y#z", "quorvane://localhost"},
      {"quorvane://localhost:8080/", "quorvane://localhost:8080"},
      {"http://127.0.0.1:5173/page", "http://127.0.0.1:5173"},
      {"http://localhost:80/", "http://localhost"},
      {"https://example.com:443/a", "https://example.com"},
      {"https://user:pw@example.com:8443/a", "https://example.com:8443"},
      {"http://[::1]:9000/", "http://[::1]:9000"},
      {"about:blank", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
      {"quorvane:///index.html", std::nullopt},
      {"http://host:12ab/", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.url), c.origin) << c.url;
  EXPECT_TRUE(is_asset_origin_url("quorvane://localhost/assets/x.js"));
  EXPECT_FALSE(is_asset_origin_url("quorvane://localhost.evil/"));
  EXPECT_FALSE(is_asset_origin_url("http://localhost/"));
  // The path stays percent-encoded, so a caller that needs the plain name has to decode it. A
  // missing path reads as "/".
  EXPECT_EQ(parse_url("quorvane://localhost/a%20b?q=1")->path, "/a%20b");
  EXPECT_EQ(parse_url("quorvane://localhost")->path, "/");
}

TEST(AllowList, DecidesOnCommandWindowWebviewAndOriginWithPort) {
  const AllowList list{{{"settings_get", "main"}, {"objects_list", "main"}}, {"quorvane://localhost"}};
  struct Case {
    const char* name;
    CallSite site;
    bool admitted;
  };
  // Each refused case changes one field of the admitted one, so it shows that this field alone is
  // enough to refuse the call. Command names are compared with case.
  const Case cases[] = {
      {"admitted", {"settings_get", "main", true, "quorvane://localhost"}, true},
      {"second command", {"objects_list", "main", true, "quorvane://localhost"}, true},
      {"unknown command", {"window_close", "main", true, "quorvane://localhost"}, false},
      {"case differs", {"Settings_get", "main", true, "quorvane://localhost"}, false},
      {"other window", {"settings_get", "other", true, "quorvane://localhost"}, false},
      {"not the main web view", {"settings_get", "main", false, "quorvane://localhost"}, false},
      {"other port", {"settings_get", "main", true, "quorvane://localhost:1234"}, false},
      {"loopback server", {"settings_get", "main", true, "http://127.0.0.1:8080"}, false},
      {"http localhost", {"settings_get", "main", true, "http://localhost"}, false},
      {"unknown origin", {"settings_get", "main", true, ""}, false},
  };
  for (const auto& c : cases) {
    const auto result = check_call(list, c.site);
    EXPECT_EQ(result.has_value(), c.admitted) << c.name;
    if (!result) {
      // The text names the command but not which of the conditions failed.
      EXPECT_EQ(result.error(), "Command " + std::string(c.site.command) + " not allowed by ACL") << c.name;
    }
  }
}

TEST(AllowList, OriginWithPortMustBeListedExactly) {
  const AllowList list{{{"app_info", "main"}}, {"http://127.0.0.1:5173"}};
  EXPECT_TRUE(check_call(list, {"app_info", "main", true, "http://127.0.0.1:5173"}));
  // A listed port admits that port only: neither its neighbour nor the same host without a port
  // passes.
  EXPECT_FALSE(check_call(list, {"app_info", "main", true, "http://127.0.0.1:5174"}));
  EXPECT_FALSE(check_call(list, {"app_info", "main", true, "http://127.0.0.1"}));
  // A default-made list has no entries, so it refuses every call.
  EXPECT_FALSE(check_call(AllowList{}, {"app_info", "main", true, "http://127.0.0.1:5173"}));
}

}  // namespace
}  // namespace qv::webview
