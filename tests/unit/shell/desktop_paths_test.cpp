/*
 * Runs tables of URLs and dialog answers through the shell's path and browser checks and compares
 * the results with written-out expectations. Three of the tests call plain functions, while the
 * last runs the opener's task to its end on a runtime and looks at the error it returns. No state
 * passes between the tests.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/async/runtime.h"
#include "shell/browser_opener.h"
#include "shell/picker.h"

namespace {

struct FileUrlCase {
  const char* url;
  std::optional<std::string> path;
};

TEST(FileUrlPath, AcceptsOnlyLocalHierarchicalFileUrls) {
  const FileUrlCase cases[] = {
      {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
      {"file://localhost/home/x", "/home/x"},
      {"FILE://LocalHost/home/x", "/home/x"},
      {"file:///tmp/q?x#y", "/tmp/q"},
      {"file://server/share/x", std::nullopt},
      {"file:relative/x", std::nullopt},
      {"file://", std::nullopt},
      {"https://example.com/x", std::nullopt},
      {"smb://host/x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = qv::shell::file_url_path(c.url);
    // This has to stop the test on a mismatch, because the comparison below dereferences c.path on
    // the strength of path alone.
    ASSERT_EQ(path.has_value(), c.path.has_value()) << c.url;
    if (path) {
      EXPECT_EQ(path->string(), *c.path) << c.url;
    }
  }
}

TEST(DialogAnswerPaths, KeepsPathsInOrderAndSkipsNonLocalUrls) {
  using Loc = qv::webview::DialogLocation;
  const std::vector<Loc> answers{{Loc::Kind::Path, "/a"},
                                 {Loc::Kind::Url, "sftp://host/b"},
                                 {Loc::Kind::Url, "file:///c%23d"},
                                 {Loc::Kind::Path, "/e"}};
  const auto paths = qv::shell::dialog_answer_paths(answers);
  // The sftp answer drops out without leaving a gap, so four answers give three paths and the
  // third answer lands at index 1, with %23 decoded to #.
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0], "/a");
  EXPECT_EQ(paths[1], "/c#d");
  EXPECT_EQ(paths[2], "/e");
}

TEST(BrowserUrlAllowed, HttpsAnywhereHttpOnlyOnLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"https://quorvane.example/privacy", true},
      {"http://127.0.0.1:8123/callback", true},
      {"http://localhost:9000/", true},
      {"http://[::1]:9000/", true},
      {"http://example.com/", false},
      {"http://127.0.0.1.example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"--help", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(qv::shell::browser_url_allowed(url), allowed) << url;
}

TEST(DesktopBrowserOpener, RefusesAnAddressWithoutStartingTheOpener) {
  qv::shell::DesktopBrowserOpener opener;
  qv::async::Runtime runtime(2, 1);
  auto opened = runtime.block_on(opener.open_url("http://example.com/"));
  // Two results are nested here: the outer one is the runtime's, the inner one the opener's. The
  // outer must hold a value before the inner can be read.
  ASSERT_TRUE(opened);
  ASSERT_FALSE(*opened);
  EXPECT_EQ(opened->error().code, std::make_error_code(std::errc::invalid_argument));
}

}  // namespace
