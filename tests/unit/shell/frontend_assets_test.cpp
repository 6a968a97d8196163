/*
 * Asks the embedded asset table for known paths and compares status, type and bytes with the files
 * in the front end's build folder, then checks that near misses get 404.
 */
#include "shell/frontend_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace qv::shell {
namespace {

std::string read(const std::string& path) {
  // Binary mode keeps the bytes as they are on disk, since the comparison with the response body
  // is exact.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(FrontendAssets, ServesTheBuiltFilesByExactPath) {
  struct Case {
    const char* path;
    const char* file;
    const char* mime_prefix;
  } cases[] = {
      {"/index.html", "/index.html", "text/html"},
      {"/assets/app.js", "/assets/app.js", "text/javascript"},
      {"/assets/app.css", "/assets/app.css", "text/css"},
  };
  for (const Case& c : cases) {
    auto response = webview::serve_asset(frontend_assets(), c.path, "default-src 'self'");
    EXPECT_EQ(response.status, 200) << c.path;
    EXPECT_TRUE(response.mime.starts_with(c.mime_prefix)) << c.path << " " << response.mime;
    EXPECT_EQ(response.body, read(std::string(QV_FRONTEND_DIST) + c.file)) << c.path;
  }
  // Lookup neither adds an index page to a folder, folds case, nor supplies a missing leading
  // slash.
  for (const char* missing : {"/", "/INDEX.html", "/index.html/", "/assets/other.js", "index.html"}) {
    EXPECT_EQ(webview::serve_asset(frontend_assets(), missing, "").status, 404) << missing;
  }
}

}  // namespace
}  // namespace qv::shell
