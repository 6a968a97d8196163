// How an error answer of IAM Identity Center becomes a Service failure.
#include <gtest/gtest.h>

#include "platform/aws/sso/sso_rest_json.h"

namespace qv::aws::sso {
namespace {

TEST(SsoRestJsonFailure, CodeAndMessageFromHeaderOrBody) {
  struct Case {
    std::optional<std::string> header;
    std::string body;
    std::optional<std::string> code;
    std::string message;
  };
  // The header wins over the body's "__type". An empty header counts as absent, and the code then
  // comes from the body. An OAuth "error" member gives no code, though its error_description
  // becomes the message. With no message found, as in a body that is not JSON, the HTTP status
  // stands in.
  const Case cases[] = {
      {"InvalidGrantException:http://internal.amazon.com/coral/", R"({"__type": "Other", "message": "m"})",
       "InvalidGrantException", "m"},
      {std::nullopt, R"({"__type": "aws.protocols#SlowDownException:http://x/", "Message": "M"})",
       "SlowDownException", "M"},
      {"", R"({"code": "UnauthorizedException"})", "UnauthorizedException", "HTTP status 400"},
      {std::nullopt, R"({"error": "slow_down", "error_description": "d"})", std::nullopt, "d"},
      {std::nullopt, "<html>bad gateway</html>", std::nullopt, "HTTP status 400"},
      {std::nullopt, "", std::nullopt, "HTTP status 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    http::HttpResponse r;
    r.status = 400;
    // An absent header and an empty one are separate cases: nullopt adds no header, while "" adds
    // one without a value.
    if (c.header) r.headers.add("x-amzn-ErrorType", *c.header);
    r.body = c.body;
    auto f = rest_json_failure(r);
    EXPECT_EQ(f.failure_class, FailureClass::Service);
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.message, c.message);
    ASSERT_TRUE(f.response.has_value());
    EXPECT_EQ(f.response->body, c.body) << "the raw answer is kept";
  }
}

}  // namespace
}  // namespace qv::aws::sso
