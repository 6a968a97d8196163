// The pure pieces of the listings: times, event texts and the per-key choice of deleted keys.
#include <gtest/gtest.h>

#include <limits>

#include "core/browse/deleted_choice.h"
#include "core/browse/listing_events.h"
#include "core/browse/listing_registry.h"
#include "core/s3/s3_times.h"

namespace qv::browse {
namespace {

TEST(S3Times, ListingAndHeaderForms) {
  EXPECT_EQ(s3::iso8601_millis("1970-01-01T00:00:01.999Z"), 1999);
  EXPECT_EQ(s3::iso8601_millis("2024-05-01T12:00:00.123456Z"), 1714564800123);
  EXPECT_EQ(s3::iso8601_millis("2024-05-01T14:00:00+02:00"), 1714564800000);
  EXPECT_EQ(s3::iso8601_millis("1969-12-31T23:59:59.500Z"), -500);
  EXPECT_EQ(s3::http_date_millis("Wed, 01 May 2024 12:00:00 GMT"), 1714564800000);
  for (const char* bad :
       {"", "2024-05-01", "2024-13-01T00:00:00Z", "2024-02-30T00:00:00Z", "2024-05-01T00:00:00", "yesterday"})
    EXPECT_FALSE(s3::iso8601_millis(bad)) << bad;
  EXPECT_FALSE(s3::http_date_millis("Wed, 01 Foo 2024 12:00:00 GMT"));
  EXPECT_FALSE(s3::iso8601_millis("999999999999-01-01T00:00:00Z")) << "does not fit in 64-bit milliseconds";
  EXPECT_FALSE(s3::unix_millis(std::numeric_limits<std::int64_t>::max() / 10, 0));
}

TEST(ListingEvents, ExactTexts) {
  ObjectRow full{"a/\"b\"", 42, 1000, "\"etag\"", "GLACIER"};
  ObjectRow bare{"c", 0, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(listing_event_json(listing_event::Page{"lst-1-0", "acct-1", 4294967295u, {"p/"}, {full, bare}}),
            R"({"event":"Page","listingId":"lst-1-0","accountContextId":"acct-1","seq":4294967295,"prefixes":["p/"],)"
            R"("objects":[{"key":"a/\"b\"","size":42,"lastModified":1000,"etag":"\"etag\"","storageClass":"GLACIER"},)"
            R"({"key":"c","size":0,"lastModified":null,"etag":null,"storageClass":null}]})");
  EXPECT_EQ(listing_event_json(listing_event::Done{"l", "a", 18446744073709551615ull, 2}),
            R"({"event":"Done","listingId":"l","accountContextId":"a","totalObjects":18446744073709551615,"totalPrefixes":2})");
  EXPECT_EQ(listing_event_json(listing_event::Failed{"l", "a", listing_cancelled()}),
            R"({"event":"Failed","listingId":"l","accountContextId":"a","error":{"kind":"Cancelled","message":"The listing was cancelled."}})");
  EXPECT_EQ(deleted_listing_event_json(deleted_event::Page{"l", "a", 0, {}, {{"k", "v1", std::nullopt}}}),
            R"({"event":"Page","listingId":"l","accountContextId":"a","seq":0,"prefixes":[],"deleted":[{"key":"k","versionId":"v1","deletedAt":null}]})");
  EXPECT_EQ(deleted_listing_event_json(deleted_event::Done{"l", "a", 3, true}),
            R"({"event":"Done","listingId":"l","accountContextId":"a","totalDeleted":3,"truncated":true})");
  // Keys may hold bytes that are not UTF-8; the text stays valid UTF-8.
  EXPECT_NE(listing_event_json(listing_event::Page{"l", "a", 0, {}, {{"bad\xff", 0}}}).find("bad\xef\xbf\xbd"),
            std::string::npos);
}

// Each ill-formed sequence becomes one U+FFFD for its longest well-formed start, as the
// window's text must be UTF-8 whatever bytes a key holds.
TEST(ListingEvents, KeysThatAreNotUtf8AreRepairedSequenceBySequence) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string key;
    std::string text;
  } cases[] = {
      {"ok-\xC3\xBC-\xF0\x9F\x98\x80", "ok-\xC3\xBC-\xF0\x9F\x98\x80"},
      {"cut-\xE2\x82", "cut-" + r},
      {"\xE2\x82-mid", r + "-mid"},
      {"over\xC0\xAF", "over" + r + r},
      {"surrogate\xED\xA0\x80", "surrogate" + r + r + r},
      {"lone\x80\xBF", "lone" + r + r},
      {"big\xF4\x90\x80\x80", "big" + r + r + r + r},
      {"\xFF\xFE\\\"\x01", r + r + "\\\\\\\"\\u0001"},
  };
  for (const auto& c : cases) {
    const std::string text = listing_event_json(listing_event::Page{"l", "a", 0, {c.key}, {{c.key, 0}}});
    EXPECT_EQ(text, R"({"event":"Page","listingId":"l","accountContextId":"a","seq":0,"prefixes":[")" + c.text +
                        R"("],"objects":[{"key":")" + c.text +
                        R"(","size":0,"lastModified":null,"etag":null,"storageClass":null}]})")
        << c.key;
  }
}

TEST(ListingRegistry, IdsAndReplacement) {
  std::atomic<std::uint64_t> counter{0};
  const std::string a = new_listing_id(counter);
  const std::string b = new_listing_id(counter);
  EXPECT_TRUE(a.starts_with("lst-") && a.ends_with("-0")) << a;
  EXPECT_TRUE(b.ends_with("-1")) << b;
  ListingRegistry registry;
  auto old_token = registry.register_listing("x");
  auto new_token = registry.register_listing("x");
  EXPECT_EQ(registry.size(), 1u);
  cancel_listing(registry, "x");
  EXPECT_TRUE(new_token.is_cancelled());
  EXPECT_FALSE(old_token.is_cancelled());
  registry.unregister_listing("x");
  EXPECT_EQ(registry.size(), 0u);
}

aws::s3::VersionEntry version(std::string key, std::string id, std::string time, bool latest = false) {
  aws::s3::VersionEntry e;
  e.key = std::move(key);
  e.version_id = std::move(id);
  e.last_modified = std::move(time);
  e.is_latest = latest;
  return e;
}
aws::s3::VersionEntry marker(std::string key, std::string id, std::string time, bool latest = false) {
  auto e = version(std::move(key), std::move(id), std::move(time), latest);
  e.is_delete_marker = true;
  return e;
}

TEST(DeletedChoice, TheWinningEntryDecidesEachKey) {
  const std::string t1 = "2024-01-01T00:00:01.000Z", t2 = "2024-01-01T00:00:02.000Z", t3 = "2024-01-01T00:00:03.000Z";
  std::vector<aws::s3::VersionEntry> entries = {
      // deleted: the newest entry is a latest delete marker
      version("a", "a1", t1), version("a", "a2", t2), marker("a", "am", t3, true),
      // alive: the latest is a version, an older marker does not matter
      version("b", "b2", t2, true), marker("b", "bm", t1),
      // only markers, none latest: the newest marker
      marker("c", "c1", t1), marker("c", "c3", t3), marker("c", "c2", t2),
      // a version and a marker with the same time, neither latest: the version wins
      version("d", "d1", t2), marker("d", "dm", t2),
      // entries without a time lose to one with a time
      marker("e", "e-notime", ""), marker("e", "e-time", t1),
      // two without time where one is a version: no row
      version("f", "f1", ""), marker("f", "fm", ""),
      // skipped: no key, no version id
      marker("", "x", t1), marker("g", "", t1),
      // a latest marker beats a later version that is not latest
      version("h", "h2", t3), marker("h", "hm", t1, true),
  };
  auto page = deleted_rows_of_page(entries, std::nullopt);
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& r : page.rows) rows.emplace_back(r.key, r.version_id);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"a", "am"}, {"c", "c3"}, {"e", "e-time"}, {"h", "hm"}}));
  EXPECT_EQ(page.rows[0].deleted_at, 1704067203000);
  EXPECT_EQ(page.greatest_key, "h");

  // A key decided on the page before is ignored, even as a delete marker.
  auto next = deleted_rows_of_page({marker("h", "late", t3, true), marker("i", "im", t1, true)}, std::string("h"));
  ASSERT_EQ(next.rows.size(), 1u);
  EXPECT_EQ(next.rows[0].key, "i");
  auto nothing = deleted_rows_of_page({marker("h", "late", t3, true)}, std::string("h"));
  EXPECT_TRUE(nothing.rows.empty());
  EXPECT_FALSE(nothing.greatest_key);
}

TEST(DeletedChoice, KeysComeInByteOrder) {
  auto page = deleted_rows_of_page({marker("\xc3\xa9", "1", "", true), marker("z", "2", "", true),
                                    marker("A", "3", "", true)},
                                   std::nullopt);
  ASSERT_EQ(page.rows.size(), 3u);
  EXPECT_EQ(page.rows[0].key, "A");
  EXPECT_EQ(page.rows[1].key, "z");
  EXPECT_EQ(page.rows[2].key, "\xc3\xa9");
}

}  // namespace
}  // namespace qv::browse
