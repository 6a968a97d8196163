// Locating and reading the files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>

#include "platform/aws/config/shared_config.h"
#include "tests/unit/platform/aws/config/temp_dir.h"

namespace qv::aws {
namespace {

// Builds a lookup over a fixed map, so the tests don't depend on the variables of the process. The
// closure owns the map and can outlive the argument.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    // An absent variable gives no value while one set to "" gives an empty string; the table below
    // relies on the difference.
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(StandardConfigFiles, FromTheGivenEnvironment) {
  using Opt = std::optional<std::string>;
  // An unset variable falls back to the default path, while AWS_CONFIG_FILE set to "" gives no
  // path at all. A leading "~/" is replaced by HOME, so "~/k" becomes "/home/u/k". Without HOME
  // the tilde stays as it is, and "~other/c" is never expanded.
  const struct {
    std::map<std::string, std::string> env;
    Opt config, credentials;
  } cases[] = {
      {{{"HOME", "/home/u"}}, "/home/u/.aws/config", "/home/u/.aws/credentials"},
      {{{"HOME", "/home/u"}, {"AWS_CONFIG_FILE", "/etc/c"}, {"AWS_SHARED_CREDENTIALS_FILE", "~/k"}},
       "/etc/c", "/home/u/k"},
      {{{"HOME", "/home/u"}, {"AWS_CONFIG_FILE", ""}}, std::nullopt, "/home/u/.aws/credentials"},
      {{{"AWS_CONFIG_FILE", "rel/c"}}, "rel/c", "~/.aws/credentials"},
      {{{"HOME", "/h"}, {"AWS_CONFIG_FILE", "~other/c"}}, "~other/c", "/h/.aws/credentials"},
  };
  for (const auto& c : cases) {
    const SharedConfigFiles f = standard_config_files(env_of(c.env));
    EXPECT_EQ(f.config_file, c.config);
    EXPECT_EQ(f.credentials_file, c.credentials);
  }
}

TEST(LoadSharedConfig, ReadsAndMergesBothFiles) {
  testing::TempDir dir;
  // The two files spell the profile differently, "[profile dev]" here and "[dev]" in the
  // credentials, yet both must land in the one profile "dev".
  const std::string cfg = dir.write("config", "[profile dev]\nregion = eu-west-1\n");
  const std::string creds = dir.write("credentials", "[dev]\naws_access_key_id = AKID\n");
  auto r = load_shared_config({cfg, creds});
  ASSERT_TRUE(r.has_value()) << r.error().to_string();
  ASSERT_NE(r->profile("dev"), nullptr);
  EXPECT_EQ(*r->profile("dev")->get("region"), "eu-west-1");
  EXPECT_EQ(*r->profile("dev")->get("aws_access_key_id"), "AKID");
}

TEST(LoadSharedConfig, MissingOrNonRegularFilesCountAsEmpty) {
  testing::TempDir dir;
  const std::string fifo = dir.path() + "/fifo";
  // A blocking open of a FIFO for reading waits for a writer, and there is none here, so a loader
  // that opened it that way would hang.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = dir.write("file", "[a]\nk=v\n");
  // The last path fails with "not a directory" rather than "no such file", and must count as
  // missing all the same.
  for (const std::string& path :
       {dir.path() + "/absent", dir.path(), fifo, file + "/below-a-file"}) {
    SCOPED_TRACE(path);
    auto r = load_shared_config({path, path});
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    EXPECT_TRUE(r->profiles.empty());
  }
  // With neither path set there is nothing to read, which is also a success.
  auto none = load_shared_config({});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->profiles.empty());
}

TEST(LoadSharedConfig, UnreadableFileFails) {
  testing::TempDir dir;
  const std::string loop_a = dir.path() + "/a", loop_b = dir.path() + "/b";
  // Two links that point at each other can't be resolved by any user. Permission bits would be a
  // weaker setup, since root ignores them. A link's target need not exist when the link is made.
  ASSERT_EQ(symlink(loop_b.c_str(), loop_a.c_str()), 0);
  ASSERT_EQ(symlink(loop_a.c_str(), loop_b.c_str()), 0);
  const std::string good = dir.write("good", "[a]\nk=v\n");
  // The broken path is tried in each position, so a good file on the other side must neither hide
  // the failure nor be named in its place.
  for (const SharedConfigFiles& files : {SharedConfigFiles{loop_a, good}, SharedConfigFiles{good, loop_a}}) {
    auto r = load_shared_config(files);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ConfigError::Kind::kUnreadable);
    EXPECT_EQ(r.error().path, loop_a);
    EXPECT_EQ(r.error().line, 0u);
  }
}

TEST(LoadSharedConfig, MalformedFileNamesItsPath) {
  testing::TempDir dir;
  const std::string cfg = dir.write("config", "[ok]\nk=v\n");
  const std::string creds = dir.write("credentials", "[x]\naws_secret_access_key\n");
  auto r = load_shared_config({cfg, creds});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, ConfigError::Kind::kMalformed);
  // Pins the full text: path, line counted from 1, and a fixed description that doesn't repeat the
  // offending line.
  EXPECT_EQ(r.error().to_string(), creds + ":2: a line that is not a section header, property or comment");
}

}  // namespace
}  // namespace qv::aws
