/*
 * Checks how settings are read from a JSON file, changed by requests and written back. Loading is
 * lenient: a bad value falls back to its default by itself, and a file that cannot be used as a
 * whole gives all defaults. Requests are strict and are refused with the path of the offending
 * member. Most tests follow one path: load_settings builds a store, decode_update_settings_request
 * or a hand-made request gives the change, write_settings_task applies and saves it, and the
 * store's snapshot and the file are compared with the expected values.
 */
#include "core/settings/settings.h"

#include <gtest/gtest.h>

#include "base/json/strict_reader.h"
#include "base/json/writer.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Arguments follow the member order of Settings. The defaults equal with(true, false, 0.5f,
// false), so in the tables below a differing argument is one the file or request changed.
Settings with(bool update, bool on, float ratio, bool tray) { return Settings{update, {on, ratio}, tray}; }
const Settings kDefaults{};

// The result is dereferenced unchecked, so the text must be valid for the strict reader: no
// repeated members, and no more than 1048576 bytes.
json::Value parse(std::string_view text) { return *json::parse_strict(text, {.max_bytes = 1 << 20}); }

// A file of exactly `size` bytes holding `object` followed by spaces.
std::string padded(std::string object, std::size_t size) {
  // Spaces after the object are legal JSON whitespace, so the content stays valid at either size.
  // The size must not be below the object's length, or resize would cut it.
  object.resize(size, ' ');
  return object;
}

TEST(Settings, LoadingFallsBackKeyByKey) {
  struct Case {
    std::string name;
    std::optional<std::string> content;  // nullopt: no file
    Settings expected;
  };
  // A ratio is clamped to 0.2 through 0.8, so 0.95 becomes 0.8 and the integer 1 does too. 1e40 is
  // larger than a float can hold and gives the default 0.5 instead of the upper bound. A splitView
  // of the wrong type loses both its members, but a wrong member inside it leaves the other one in
  // force: a ratio of 0.3 survives beside a bad neighbour.
  const std::vector<Case> cases = {
      {"missing file", std::nullopt, kDefaults},
      {"all set", R"({"updateCheckEnabled":false,"splitView":{"on":true,"ratio":0.35},"keepRunningInTray":true})",
       with(false, true, 0.35f, true)},
      {"exactly the cap", padded(R"({"updateCheckEnabled":false})", 65536), with(false, false, 0.5f, false)},
      {"one byte over the cap", padded(R"({"updateCheckEnabled":false})", 65537), kDefaults},
      {"empty array", "[]", kDefaults},
      {"bare string", R"("settings")", kDefaults},
      {"broken JSON", R"({"updateCheckEnabled":false,)", kDefaults},
      {"empty file", "", kDefaults},
      {"ratio above range", R"({"splitView":{"on":true,"ratio":0.95}})", with(true, true, 0.8f, false)},
      {"ratio below range", R"({"splitView":{"on":true,"ratio":0.1}})", with(true, true, 0.2f, false)},
      {"ratio beyond float", R"({"splitView":{"on":true,"ratio":1e40}})", with(true, true, 0.5f, false)},
      {"ratio as integer", R"({"splitView":{"ratio":1}})", with(true, false, 0.8f, false)},
      {"ratio as text", R"({"splitView":{"on":true,"ratio":"0.5"}})", with(true, true, 0.5f, false)},
      {"ratio null", R"({"splitView":{"on":true,"ratio":null}})", with(true, true, 0.5f, false)},
      {"on not boolean", R"({"splitView":{"on":1,"ratio":0.3}})", with(true, false, 0.3f, false)},
      {"splitView null", R"({"splitView":null,"keepRunningInTray":true})", with(true, false, 0.5f, true)},
      {"splitView not an object", R"({"splitView":3,"updateCheckEnabled":false})", with(false, false, 0.5f, false)},
      {"updateCheckEnabled null", R"({"updateCheckEnabled":null,"keepRunningInTray":true})", with(true, false, 0.5f, true)},
      {"updateCheckEnabled text", R"({"updateCheckEnabled":"no"})", kDefaults},
      {"keepRunningInTray null", R"({"keepRunningInTray":null,"updateCheckEnabled":false})", with(false, false, 0.5f, false)},
      {"keepRunningInTray number", R"({"keepRunningInTray":1})", kDefaults},
      {"repeated key keeps the last", R"({"keepRunningInTray":false,"keepRunningInTray":true})", with(true, false, 0.5f, true)},
  };
  for (const Case& c : cases) {
    TempDir tmp;
    const fs::path path = tmp / "settings.json";
    if (c.content) testing::write_file(path, *c.content);
    auto store = load_settings(path);
    EXPECT_EQ(store->snapshot(), c.expected) << c.name;
    EXPECT_EQ(store->path(), path) << c.name;
    // None of the cases has an unknown top-level key, so nothing may be set aside, not even from
    // files that were rejected.
    EXPECT_EQ(store->extra_keys(), json::Value::object()) << c.name;
    if (c.content) {
      EXPECT_EQ(testing::read_file(path), *c.content) << c.name << ": loading never rewrites";
    }
  }
}

TEST(Settings, UnreadableFileGivesDefaults) {
  TempDir tmp;
  // A directory can be found at the path but not read as a file. Further down, a regular file
  // stands where a parent directory is expected, so the path cannot be resolved at all.
  fs::create_directory(tmp / "settings.json");
  EXPECT_EQ(load_settings(tmp / "settings.json")->snapshot(), kDefaults);
  testing::write_file(tmp / "file", "x");
  EXPECT_EQ(load_settings(tmp / "file/settings.json")->snapshot(), kDefaults);
}

TEST(Settings, UnknownKeysAreKeptAndWrittenSorted) {
  TempDir tmp;
  const fs::path path = tmp / "settings.json";
  // The unknown member inside splitView is there to show the limit of what is kept: unknown keys
  // survive at the top level only, so "extra" appears neither in extra_keys nor in the rewritten
  // file.
  testing::write_file(path, R"({"updateCheckEnabled":false,"theme":"dark",
    "zeta":{"b":1,"a":[],"c":{}},"Alpha":"\u00e9","splitView":{"on":true,"ratio":0.3,"extra":1}})");
  auto store = load_settings(path);
  EXPECT_EQ(store->extra_keys(), parse(R"({"theme":"dark","zeta":{"b":1,"a":[],"c":{}},"Alpha":"é"})"));

  // An empty request changes no value but still writes the file, which makes it a plain load and
  // save round trip.
  auto updated = write_settings_task(*store, UpdateSettingsRequest{});
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(*updated, with(false, true, 0.3f, false));
  EXPECT_EQ(testing::read_file(path),
            "{\n"
            "  \"Alpha\": \"\xc3\xa9\",\n"
            "  \"keepRunningInTray\": false,\n"
            "  \"splitView\": {\n"
            "    \"on\": true,\n"
            "    \"ratio\": 0.3\n"
            "  },\n"
            "  \"theme\": \"dark\",\n"
            "  \"updateCheckEnabled\": false,\n"
            "  \"zeta\": {\n"
            "    \"a\": [],\n"
            "    \"b\": 1,\n"
            "    \"c\": {}\n"
            "  }\n"
            "}\n");
  EXPECT_EQ(testing::file_mode(path), 0600u);
  EXPECT_FALSE(fs::exists(tmp / "settings.json.new"));
  // What was written loads back the same.
  auto again = load_settings(path);
  EXPECT_EQ(again->snapshot(), *updated);
  EXPECT_EQ(again->extra_keys(), store->extra_keys());
}

TEST(Settings, RatioIsWrittenRoundedAndAnsweredShortest) {
  // Each pair goes through normalise_split_ratio first, then is written with at most four
  // decimals. 0.123456 is below the range and becomes 0.2; 0.71234 is in range and is rounded to
  // 0.7123 only in the file's text.
  for (auto [ratio, file_text] : {std::pair{0.3f, "0.3"}, {0.35f, "0.35"}, {0.2857f, "0.2857"}, {0.5f, "0.5"},
                                  {0.123456f, "0.2"}, {0.71234f, "0.7123"}, {0.71235f, "0.7124"}}) {
    Settings s;
    s.split_view.ratio = normalise_split_ratio(ratio);
    std::string text = json::dump(settings_to_json(s, json::Value::object()));
    // The closing brace in the needle makes the whole number count. Without it "0.3" would also
    // match a float widened to double, such as 0.30000001192092896.
    EXPECT_NE(text.find(std::string("\"ratio\":") + file_text + "}"), std::string::npos) << text;
  }
  // Replies keep the members in a fixed order instead of sorting them, and do not round to four
  // decimals: 0.71234 stays as it is. The ratio is printed with the fewest digits that name the
  // float, so 0.35 does not turn into 0.3499999940395355.
  EXPECT_EQ(json::dump(settings_to_reply(with(true, true, 0.35f, false))),
            R"({"updateCheckEnabled":true,"splitView":{"on":true,"ratio":0.35},"keepRunningInTray":false})");
  EXPECT_EQ(json::dump(settings_to_reply(with(false, false, 0.71234f, true))),
            R"({"updateCheckEnabled":false,"splitView":{"on":false,"ratio":0.71234},"keepRunningInTray":true})");
}

TEST(Settings, UpdatesApplyAndRewriteTheFile) {
  TempDir tmp;
  // Neither directory exists yet. Loading gives defaults without them, and the first save has to
  // create both.
  const fs::path path = tmp / "config/com.quorvane.desktop/settings.json";
  auto store = load_settings(path);

  // An unknown member in a request is ignored, unlike a known one of the wrong type. The ratio 0.9
  // is accepted here and is 0.8 once the update has been applied.
  auto request = decode_update_settings_request(parse(R"({"splitView":{"on":true,"ratio":0.9},"other":1})"));
  ASSERT_TRUE(request.has_value());
  auto updated = write_settings_task(*store, *request);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(*updated, with(true, true, 0.8f, false));
  EXPECT_EQ(json::dump(settings_to_reply(*updated)),
            R"({"updateCheckEnabled":true,"splitView":{"on":true,"ratio":0.8},"keepRunningInTray":false})");
  EXPECT_EQ(load_settings(path)->snapshot(), *updated);

  // A null member changes nothing, but the file is still rewritten.
  fs::remove(path);
  auto nothing = decode_update_settings_request(parse(R"({"keepRunningInTray":null})"));
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->keep_running_in_tray.has_value());
  ASSERT_TRUE(write_settings_task(*store, *nothing).has_value());
  EXPECT_EQ(load_settings(path)->snapshot(), *updated);

  // splitView is left out, so the value stored by the first update must survive in the store:
  // still on, with the ratio 0.8.
  auto tray = decode_update_settings_request(parse(R"({"keepRunningInTray":true,"updateCheckEnabled":false})"));
  EXPECT_EQ(*write_settings_task(*store, *tray), with(false, true, 0.8f, true));
  EXPECT_EQ(settings_snapshot(*store), with(false, true, 0.8f, true));
}

TEST(Settings, MalformedRequestsAreRefused) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The expected text is the dotted path of the member, a colon and the reason; an error about the
  // request itself has no path. A splitView must bring both its members, because it replaces the
  // stored pair as a whole, whereas a file may hold just one of them.
  const Case cases[] = {
      {R"({"splitView":{"on":true}})", "splitView.ratio: is required"},
      {R"({"splitView":{"ratio":0.4}})", "splitView.on: is required"},
      {R"({"splitView":{"on":true,"ratio":"0.4"}})", "splitView.ratio: expected a number"},
      {R"({"splitView":true})", "splitView: expected an object"},
      {R"({"updateCheckEnabled":"yes"})", "updateCheckEnabled: expected a boolean"},
      {R"({"keepRunningInTray":0})", "keepRunningInTray: expected a boolean"},
      {R"([])", "expected an object"},
  };
  for (const Case& c : cases) {
    auto r = decode_update_settings_request(parse(c.text));
    // Fatal, because error() may be read only when the result holds no value.
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().describe(), c.expected);
  }
  // A member given twice is refused by the strict reader the IPC layer parses with.
  EXPECT_FALSE(json::parse_strict(R"({"keepRunningInTray":true,"keepRunningInTray":false})", {.max_bytes = 100}));
}

TEST(Settings, WithoutAPathChangesLiveInMemory) {
  // A default-constructed store has no path, so an update succeeds without any file and is visible
  // through snapshot().
  SettingsStore store;
  EXPECT_FALSE(store.path().has_value());
  EXPECT_EQ(store.snapshot(), kDefaults);
  UpdateSettingsRequest request;
  // Infinity is not clamped to the upper bound 0.8 but replaced by the default 0.5, the same
  // result as for 1e40 in a file.
  request.split_view = SplitViewSettings{true, std::numeric_limits<float>::infinity()};
  request.update_check_enabled = false;
  EXPECT_EQ(*write_settings_task(store, request), with(false, true, 0.5f, false));
  EXPECT_EQ(store.snapshot(), with(false, true, 0.5f, false));
}

TEST(Settings, FailedSaveKeepsNewValuesInMemory) {
  TempDir tmp;
  const fs::path path = tmp / "settings.json";
  testing::write_file(path, R"({"keepRunningInTray":false})");
  auto store = load_settings(path);
  // The file must go before a directory can take its name. This happens after loading, so the
  // store was built from a good file and only the save meets the obstacle.
  fs::remove(path);
  fs::create_directory(path);  // the rename over it fails
  UpdateSettingsRequest request;
  request.keep_running_in_tray = true;
  auto result = write_settings_task(*store, request);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), CoreError::internal("Could not save settings."));
  // The new value is kept even though the caller got an error, so memory and disk differ until a
  // later save succeeds.
  EXPECT_TRUE(store->snapshot().keep_running_in_tray);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_FALSE(fs::exists(tmp / "settings.json.new"));
}

TEST(Settings, SettingsPathNeedsAParent) {
  // A bare file name has an empty parent path, so there is no directory to create or to put the
  // temporary file in.
  auto r = write_settings_file("settings.json", json::Value::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "settings path has no parent");
}

}  // namespace
}  // namespace qv
