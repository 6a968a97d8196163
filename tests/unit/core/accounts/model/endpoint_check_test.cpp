/*
 * Runs a table of URLs through check_endpoint_url and compares each refusal as a whole error on
 * the field endpoint.url.
 */
#include "core/accounts/model/endpoint_check.h"

#include <gtest/gtest.h>

namespace qv::accounts {
namespace {

TEST(CheckEndpointUrl, Table) {
  const std::string scheme = "An endpoint URL must start with https:// (or http:// for localhost).";
  const std::string plain = "A plain http:// endpoint is only allowed for localhost.";
  struct Case {
    const char* url;
    std::string refusal;  // empty: passes
  } cases[] = {
      {"https://s3.example.com", ""},
      {"http://localhost:9000/path", ""},
      {"http://127.0.0.1", ""},
      {"http://[::1]:8080", ""},
      {"HTTPS://s3.example.com", scheme},
      {"ftp://x", scheme},
      {"s3.example.com", scheme},
      {"http://127.0.0.2", plain},
      {"http://LOCALHOST", plain},
      {"http://[::1", plain},
      {"http://10.0.0.5", plain},
      {"https://", "An endpoint URL must contain a host."},
      {"https://user@host", "An endpoint URL must not contain a username or password."},
      {"https://host/a b", "An endpoint URL must not contain spaces, backslashes or control characters."},
      {"https://host\\x", "An endpoint URL must not contain spaces, backslashes or control characters."},
  };
  for (const Case& c : cases) {
    auto result = check_endpoint_url(c.url);
    // Rows with an empty refusal are the ones expected to pass.
    if (c.refusal.empty()) {
      EXPECT_TRUE(result) << c.url;
    } else {
      ASSERT_FALSE(result) << c.url;
      EXPECT_EQ(result.error(), CoreError::invalid_input("endpoint.url", c.refusal)) << c.url;
    }
  }
}

}  // namespace
}  // namespace qv::accounts
