/*
 * Pins the values the shell starts with: the content security policy, the command allow list, the
 * main window's settings and the tray image. Each test calls one builder and compares its result
 * with literals, so a changed setting has to be changed here too. The environment is passed in as
 * a function, which keeps the tests independent of the real one.
 */
#include <gtest/gtest.h>

#include <algorithm>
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
    // Reading a word skips the space after the semicolon, so " img-src 'self' data:" yields
    // "img-src".
    std::stringstream words(directive);
    std::string name;
    words >> name;
    names.push_back(name);
  }
  const std::vector<std::string> expected{"base-uri", "connect-src", "default-src", "font-src",
                                          "form-action", "frame-ancestors", "frame-src", "img-src",
                                          "object-src", "script-src", "style-src"};
  EXPECT_EQ(names, expected);
  // The closing semicolon is part of the search, so a further source after data: would fail.
  EXPECT_NE(qv::shell::content_security_policy().find("img-src 'self' data:;"), std::string::npos);
}

TEST(CommandAllowList, EveryCommandOnTheMainWindowFromTheAssetOrigin) {
  const auto list = qv::shell::command_allow_list();
  ASSERT_EQ(list.permissions.size(), qv::ipc::kCommands.size());
  // The fixed count makes adding or removing a command a deliberate change, which the comparison
  // with the table alone would not.
  EXPECT_EQ(list.permissions.size(), 52u);
  for (const auto& permission : list.permissions) EXPECT_EQ(permission.window, "main") << permission.command;
  EXPECT_TRUE(std::any_of(list.permissions.begin(), list.permissions.end(),
                          [](const auto& p) { return p.command == "app_info"; }));
  EXPECT_EQ(list.origins, std::vector<std::string>{"quorvane://localhost"});
}

TEST(AppContext, WindowAndConsoleForwarding) {
  auto env_with = [](std::optional<std::string> forward) {
    return [forward](const char* name) -> std::optional<std::string> {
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
  // The value counts, not just its presence: "0" leaves forwarding off.
  EXPECT_FALSE(qv::shell::build_app_context(env_with("0"))->forward_console);
}

TEST(TrayImage, SixtyFourSquareRgbaWithAVisibleMark) {
  const auto image = qv::shell::tray_image_rgba();
  // 64 x 64 pixels of four bytes each make 16384.
  ASSERT_EQ(image.size(), 16384u);
  std::size_t opaque = 0;
  // Byte 3 is the first pixel's alpha and every fourth byte after it the next one's; each
  // comparison adds 0 or 1.
  for (std::size_t i = 3; i < image.size(); i += 4) opaque += image[i] == 0xff;
  EXPECT_GT(opaque, 0u);
  // Fewer than all 4096 pixels are opaque, so the mark is not a filled square.
  EXPECT_LT(opaque, 64u * 64u);
}

}  // namespace
