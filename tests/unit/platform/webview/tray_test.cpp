#include "platform/webview/tray.h"

#include <gtest/gtest.h>

namespace qv::webview {
namespace {

// No StatusNotifier host runs in the test session (or there is no bus at all).
TEST(Tray, IsUnavailableWithoutATrayHost) {
  const std::vector<std::uint8_t> pixels(64 * 64 * 4, 0xff);
  auto tray = Tray::create(TraySpec{"main", {64, 64, pixels}, "Idle", {{"tray-open", "Open Quorvane"}}},
                           [](std::string_view) {});
  ASSERT_FALSE(tray);
  EXPECT_EQ(tray.error().kind, TrayErrorKind::Unavailable);
}

TEST(Tray, FindsAnIndicatorLibrary) {
  auto loaded = load_indicator_library();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_TRUE(loaded->find("appindicator3.so") != std::string::npos);
}

}  // namespace
}  // namespace qv::webview
