// Every input of cases.json must parse (or fail) exactly as Node's URL did.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/url/url.h"

namespace qv::url {
namespace {

// Inputs where Node departs from the URL Standard and this parser follows the standard.
struct Difference {
  std::string_view input;
  std::string_view href;  // empty: the standard refuses the input
  std::string_view why;
};
constexpr Difference kDifferences[] = {
    {"foo:/a/../..", "foo:/", "\"..\" at the end leaves an empty segment behind"},
    {"https://xn--zz--.com", "", "the Punycode label decodes to plain ASCII, which IDNA refuses"},
    {"https://\u0661\u0662.com", "", "a label that starts with Arabic-Indic digits breaks the bidi rule"},
};

const Difference* difference_for(std::string_view input) {
  for (const auto& d : kDifferences) {
    if (d.input == input) return &d;
  }
  return nullptr;
}

nlohmann::json load_cases() {
  std::ifstream in(QV_URL_CASES);
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

TEST(NodeCases, EveryCaseMatches) {
  const auto doc = load_cases();
  ASSERT_TRUE(doc.is_object()) << "cannot read " << QV_URL_CASES;
  const auto& cases = doc.at("cases");
  ASSERT_GT(cases.size(), 300u);
  int mismatches = 0;
  std::size_t differences_seen = 0;
  for (const auto& c : cases) {
    const std::string input = c.at("input");
    if (difference_for(input)) ++differences_seen;
    const auto url = Url::parse(input);
    SCOPED_TRACE(nlohmann::json(input).dump());
    if (const auto* d = difference_for(input)) {
      EXPECT_EQ(url ? url->href() : std::string(), d->href) << d->why;
      continue;
    }
    if (!c.at("parses").get<bool>()) {
      if (url) {
        ADD_FAILURE() << "parsed but Node refuses it: " << url->href();
        ++mismatches;
      }
      continue;
    }
    if (!url) {
      ADD_FAILURE() << "refused (" << url.error().message << ") but Node parses it as "
                    << c.at("href").get<std::string>();
      ++mismatches;
      continue;
    }
    const std::pair<const char*, std::string> got[] = {
        {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
        {"password", url->password()}, {"hostname", url->hostname()}, {"port", url->port()},
        {"pathname", url->pathname()}, {"search", url->search()},     {"hash", url->hash()},
        {"origin", url->origin()},
    };
    for (const auto& [field, value] : got) {
      if (c.at(field).get<std::string>() != value) {
        ADD_FAILURE() << field << ": got " << nlohmann::json(value).dump() << ", Node has "
                      << c.at(field).dump();
        ++mismatches;
      }
    }
    // host is hostname plus any port; Node's table leaves it out as redundant.
    const std::string port = c.at("port");
    EXPECT_EQ(url->host(), c.at("hostname").get<std::string>() + (port.empty() ? "" : ":" + port));
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(differences_seen, std::size(kDifferences)) << "a listed difference is not in cases.json";
}

// A serialised URL parses back to itself, and no prefix of any input trips the parser
// (the sanitizer build watches for out-of-range reads here).
TEST(NodeCases, HrefReparsesToItselfAndPrefixesAreSafe) {
  const auto doc = load_cases();
  ASSERT_TRUE(doc.is_object());
  for (const auto& c : doc.at("cases")) {
    const std::string input = c.at("input");
    SCOPED_TRACE(nlohmann::json(input).dump());
    if (const auto url = Url::parse(input)) {
      const auto again = Url::parse(url->href());
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(again->href(), url->href());
    }
    for (std::size_t n = 0; n < input.size(); ++n) (void)Url::parse(input.substr(0, n));
  }
}

}  // namespace
}  // namespace qv::url
