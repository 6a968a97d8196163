/*
 * Checks what the shell hands to the webview layer at startup: the content policy, the command
 * allow list, the window settings and icons, and the tray image. Most values are compared with
 * literals, so a deliberate change in the shell has to be repeated here. The context builder takes
 * its environment lookup as a function, so the tests supply their own and leave the process
 * environment alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "shell/app_context.h"
#include "shell/ipc/command_table.h"
#include "shell/tray.h"

namespace {

TEST(ContentSecurityPolicy, ElevenDirectivesInTheirOrder) {
  std::vector<std::string> names;
  std::stringstream in(qv::shell::content_security_policy());
  std::string directive;
  while (std::getline(in, directive, ';')) {
    std::stringstream words(directive);
    std::string name;
    // Each part after the first begins with a space; reading a word skips it and takes the name
    // without its sources.
    words >> name;
    names.push_back(name);
  }
  const std::vector<std::string> expected{"base-uri", "connect-src", "default-src", "font-src",
                                          "form-action", "frame-ancestors", "frame-src", "img-src",
                                          "object-src", "script-src", "style-src"};
  EXPECT_EQ(names, expected);
  EXPECT_NE(qv::shell::content_security_policy().find("img-src 'self' data:;"), std::string::npos);
}

TEST(CommandAllowList, EveryCommandOnTheMainWindowFromTheAssetOrigin) {
  const auto list = qv::shell::command_allow_list();
  ASSERT_EQ(list.permissions.size(), qv::ipc::kCommands.size());
  // The comparison above catches a list that drifts from the command table; this fixed number
  // makes adding or removing a command a visible change here.
  EXPECT_EQ(list.permissions.size(), 52u);
  for (const auto& permission : list.permissions) EXPECT_EQ(permission.window, "main") << permission.command;
  EXPECT_TRUE(std::any_of(list.permissions.begin(), list.permissions.end(),
                          [](const auto& p) { return p.command == "app_info"; }));
  EXPECT_EQ(list.origins, std::vector<std::string>{"quorvane://localhost"});
}

TEST(AppContext, WindowAndConsoleForwarding) {
  auto env_with = [](std::optional<std::string> forward) {
    return [forward](const char* name) -> std::optional<std::string> {
      // Every other variable reads as unset, so the result depends on this one alone.
      return std::string_view(name) == "QV_FORWARD_CONSOLE" ? forward : std::nullopt;
    };
  };
  auto plain = qv::shell::build_app_context(env_with(std::nullopt));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->window.label, "main");
  EXPECT_EQ(plain->window.title, "Quorvane");
  EXPECT_EQ(plain->window.width, 1200);
  EXPECT_EQ(plain->window.min_height, 500);
  EXPECT_TRUE(plain->window.accept_drops);
  EXPECT_FALSE(plain->forward_console);
  EXPECT_TRUE(qv::shell::build_app_context(env_with("1"))->forward_console);
  // Being set is not enough: "0" leaves forwarding off.
  EXPECT_FALSE(qv::shell::build_app_context(env_with("0"))->forward_console);
}

// Width and height from a PNG's header chunk; zero when the bytes are no PNG.
std::pair<unsigned, unsigned> png_size(const std::string& png) {
  // The 24 bytes are the signature (8), the chunk length (4), its type (4), the width (4) and the
  // height (4), so both reads below stay in range.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) return {0, 0};
  auto word = [&](std::size_t at) {
    unsigned v = 0;
    // PNG numbers are big-endian: bytes 0, 0, 1, 0 give 256. The cast keeps bytes above 127 from
    // turning negative.
    for (std::size_t i = at; i < at + 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[i]);
    return v;
  };
  return {word(16), word(20)};
}

TEST(AppContext, NamesAndWindowIconAreTheInstalledOnes) {
  auto context = qv::shell::build_app_context([](const char*) { return std::nullopt; });
  ASSERT_TRUE(context) << context.error();
  // The desktop entry is found by these: the identifier names it, the class is its StartupWMClass.
  EXPECT_EQ(context->identifier, "com.quorvane.desktop");
  EXPECT_EQ(context->product_name, "Quorvane");
  // Icons are matched to sizes by position, so their order matters too.
  const std::vector<unsigned> sizes{48, 128, 256};
  ASSERT_EQ(context->window.icon_pngs.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::string& png = context->window.icon_pngs[i];
    EXPECT_EQ(png_size(png), std::make_pair(sizes[i], sizes[i])) << sizes[i];
    // Byte for byte the file that an install puts in the icon theme.
    const std::string installed = std::string(QV_ICON_DIR) + "/" + std::to_string(sizes[i]) + "/com.quorvane.desktop.png";
    std::ifstream in(installed, std::ios::binary);
    ASSERT_TRUE(in) << installed;
    EXPECT_EQ(png, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())) << installed;
  }
}

TEST(TrayImage, SixtyFourSquareRgbaWithAVisibleMark) {
  const auto image = qv::shell::tray_image_rgba();
  // 64 * 64 pixels of 4 bytes each.
  ASSERT_EQ(image.size(), 16384u);
  std::size_t opaque = 0;
  // Starts at 3 and steps by 4 to visit only the alpha bytes. The limits below rule out both an
  // empty image and a solid square.
  for (std::size_t i = 3; i < image.size(); i += 4) opaque += image[i] == 0xff;
  EXPECT_GT(opaque, 0u);
  EXPECT_LT(opaque, 64u * 64u);
}

}  // namespace
