/*
 * Feeds literal manifests, file names, addresses and version strings to the updater's functions
 * and compares the values or error texts that come back. The tests follow a release from its
 * description to its download: the manifest is read, the signed file name is matched to the
 * version, the download address is rewritten, and addresses and redirects are judged. Each test
 * builds its own input, so they can run in any order, and no request is sent. Several expectations
 * are exact message texts, which change together with the code that words them.
 */
#include <gtest/gtest.h>

#include "core/updater/manifest.h"
#include "core/updater/release.h"
#include "core/updater/update_http.h"
#include "core/updater/update_records.h"

namespace qv::updater {
namespace {

// A manifest may be an object or an array holding version, notes, pub_date and platforms in that
// order, and a platform may likewise be a [url, signature] pair. The version keeps its surrounding
// spaces, so trimming is not the parser's work. A key repeated inside the unknown "extra" value is
// accepted, unlike a repeated top-level key.
TEST(Manifest, ReadsObjectsAndArraysSkippingUnknownKeys) {
  auto m = parse_manifest(R"( {"version":" 1.5.0 ","notes":"n","pub_date":null,"extra":{"a":1,"a":2},
      "platforms":{"linux-x86_64":{"url":"https://h/b","signature":"c2ln","size":3},
                   "other":["https://h/o","c28="]}} )" "\n");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, " 1.5.0 ");
  EXPECT_EQ(m->notes, "n");
  EXPECT_EQ(m->pub_date, std::nullopt);
  EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://h/b");
  EXPECT_EQ(m->platforms.at("other").signature, "c28=");

  // An array that ends early leaves the remaining fields absent, so no platforms are read.
  auto short_array = parse_manifest(R"(["1.5.0", null])");
  ASSERT_TRUE(short_array) << short_array.error();
  EXPECT_TRUE(short_array->platforms.empty());
  auto full_array = parse_manifest(R"(["1.5.0","n","2024-05-01T12:00:00Z",{"t":{"url":"u","signature":"s"}}])");
  ASSERT_TRUE(full_array) << full_array.error();
  EXPECT_EQ(full_array->pub_date, "2024-05-01T12:00:00Z");
  EXPECT_EQ(full_array->platforms.at("t").url, "u");
}

// Target names are keys of a map, where the last entry wins; the fixed fields of a manifest or
// platform are refused when repeated.
TEST(Manifest, ALaterTargetReplacesAnEarlierOne) {
  auto m = parse_manifest(R"({"version":"1.5.0","platforms":{"t":{"url":"old","signature":"s"},"t":{"url":"new","signature":"s"}}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->platforms.at("t").url, "new");
}

TEST(Manifest, Refusals) {
  // The rows cover repeated fields, known or not, a missing version, wrong types, platform arrays
  // of the wrong length, and text after the value. A null is fine for pub_date but not for
  // platforms, and a form feed is refused because JSON does not count it as white space.
  const char* refused[] = {
      R"({"version":"1.5.0","version":"1.6.0"})",
      R"({"version":"1.5.0","extra":1,"extra":2})",
      R"({"version":"1.5.0","platforms":{},"platforms":{}})",
      R"({"version":"1.5.0","platforms":{"t":{"url":"a","url":"b","signature":"s"}}})",
      R"(["1.5.0",null,null,{"t":{"url":"a","signature":"s","signature":"s"}}])",
      R"({"notes":"no version"})",
      R"({"version":1})",
      R"({"version":"1.5.0","notes":3})",
      R"({"version":"1.5.0","platforms":[]})",
      R"({"version":"1.5.0","platforms":null})",
      R"({"version":"1.5.0","platforms":{"t":{"url":"a"}}})",
      R"({"version":"1.5.0","platforms":{"t":["a"]}})",
      R"({"version":"1.5.0","platforms":{"t":["a","s","x"]}})",
      R"([])",
      R"(["1.5.0",null,null,{},5])",
      R"("1.5.0")",
      R"({"version":"1.5.0"} x)",
      R"({"version":"1.5.0"}{})",
      "{\"version\":\"1.5.0\"}\f",
      "",
  };
  for (const char* text : refused) EXPECT_FALSE(parse_manifest(text)) << text;
  auto arity = parse_manifest(R"(["1.5.0",null,null,{},5])");
  EXPECT_NE(arity.error().find("struct Manifest with 4 elements"), std::string::npos) << arity.error();
}

TEST(ReleaseRules, SignedFileNamesMatchTheVersionExactly) {
  EXPECT_TRUE(file_name_names_version("app_1.5.0_amd64", "1.5.0"));
  // The accepted name above has the version between two underscores. These fail on a longer
  // version, other separators, a version that merely ends in 1.5.0, and nothing after the version.
  for (const char* name : {"app_1.5.0-beta.1_amd64", "app-1.5.0-amd64", "app_11.5.0_amd64x", "app_1.5.0", "APP_1.5.0"}) {
    EXPECT_FALSE(file_name_names_version(name, "1.5.0")) << name;
  }
}

TEST(ReleaseRules, DownloadBaseTakesThePathAlone) {
  UpdaterConfig config = build_updater_config("1.4.0", InstallFlavour::SelfUpdating);
  EXPECT_EQ(rewrite_download_url(config, "https://h/a/b?x=1"), "https://h/a/b?x=1");
  config.download_base = "https://mirror.example/base//";
  // The base loses its trailing slashes and gains the path /a/b.AppImage, while the original host,
  // query and fragment are dropped.
  EXPECT_EQ(rewrite_download_url(config, "https://h/a/b.AppImage?x=1#f"), "https://mirror.example/base/a/b.AppImage");
  EXPECT_EQ(rewrite_download_url(config, "not a url"), "not a url");
}

TEST(UpdateAddresses, SchemesAndRedirectRules) {
  // The flag opens the way for plain HTTP alone: ftp is refused even when it is true.
  EXPECT_EQ(check_update_url("ftp://h/x", true).error().message(), "Updates are only accepted over HTTPS.");
  EXPECT_EQ(check_update_url("http://h/x", false).error().message(), "Updates are only accepted over HTTPS.");
  EXPECT_TRUE(check_update_url("http://h/x", true));
  EXPECT_EQ(check_update_url("no url", false).error().message(), "The update location is not a valid URL.");

  auto u = [](const char* t) { return *url::Url::parse(t); };
  // The first number is how many redirects may be followed, and the last flag keeps them on the
  // original host. Manifest requests are held to two on one host; bundles may take five and change
  // hosts.
  const UpdateRedirectRule manifest{2, false, true};
  const UpdateRedirectRule bundle{5, false, false};
  // The chain begins with the address first asked for, so its length is one more than the
  // redirects already followed.
  std::vector<url::Url> chain{u("https://a:1/m")};
  // A different port on the same host does not count as another host.
  EXPECT_EQ(update_redirect_policy(manifest, chain, u("https://a:2/m")), std::nullopt);
  EXPECT_EQ(update_redirect_policy(manifest, chain, u("https://b/m")), "redirected to another host");
  EXPECT_EQ(update_redirect_policy(bundle, chain, u("https://b/m")), std::nullopt);
  EXPECT_EQ(update_redirect_policy(bundle, chain, u("http://b/m")), "redirected to a non-HTTPS URL");
  chain.push_back(u("https://a/1"));
  EXPECT_EQ(update_redirect_policy(manifest, chain, u("https://a/2")), std::nullopt);
  chain.push_back(u("https://a/2"));
  EXPECT_EQ(update_redirect_policy(manifest, chain, u("https://a/3")), "too many redirects");
  // Three more entries bring the chain to six: the first address and five redirects. With the
  // first five entries a fifth redirect still passes, with all six the next is one too many.
  for (int i = 3; i <= 5; ++i) chain.push_back(u("https://b/x"));
  EXPECT_EQ(chain.size(), 6u);
  EXPECT_EQ(update_redirect_policy(bundle, std::span(chain).first(5), u("https://c/6")), std::nullopt);
  EXPECT_EQ(update_redirect_policy(bundle, chain, u("https://c/6")), "too many redirects");
}

TEST(OwnVersion, AnUnreadableVersionIsInternal) {
  // "1.2" lacks its third number. Building the configuration does not check the version, so the
  // error appears when it is parsed.
  auto config = build_updater_config("1.2", InstallFlavour::SelfUpdating);
  auto v = parse_own_version(config);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), CoreError::internal("This build's version number is unreadable."));
  EXPECT_EQ(build_updater_config("1.4.0", InstallFlavour::SelfUpdating).user_agent, "Quorvane/1.4.0");
}

}  // namespace
}  // namespace qv::updater
