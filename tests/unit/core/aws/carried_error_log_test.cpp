/*
 * Hands map_s3_sdk_error failures that hold a CoreError one link down their cause chain and checks
 * both outcomes of the call. The returned error must equal the buried one, and captured stderr
 * must hold the debug line a single time. Logging is set up before the first capture, because the
 * settings count only when the logger is installed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/aws/error_mapping.h"
#include "core/log/log.h"

namespace qv::aws_errors {
namespace {

class Link final : public aws::FailureCause {
 public:
  explicit Link(std::shared_ptr<const aws::FailureCause> next) : next_(std::move(next)) {}
  std::string describe() const override { return "link"; }
  std::shared_ptr<const aws::FailureCause> next() const override { return next_; }

 private:
  std::shared_ptr<const aws::FailureCause> next_;
};

// A failure that carries a CoreError is passed on unchanged, and it is logged like any other.
TEST(CarriedErrorLog, FailureWithACoreErrorBeneathIsLoggedOnce) {
  ::setenv("QV_LOG", "warn,quorvane_core=debug", 0);
  ::setenv("NO_COLOR", "1", 0);
  log::init_logging();
  const CoreError mismatch = CoreError::account_mismatch("111122223333", "444455556666", "Another account.");
  struct Case {
    aws::FailureClass failure_class;
    bool response;
    const char* line;
  } cases[] = {
      {aws::FailureClass::Dispatch, false, R"(S3 request failed operation="HeadObject" bucket="bkt" code="")"},
      {aws::FailureClass::Service, true, R"(S3 request failed operation="HeadObject" bucket="bkt" status=403 code="AccessDenied")"},
  };
  for (const Case& c : cases) {
    aws::AwsFailure f;
    f.failure_class = c.failure_class;
    // Only the case with a response gets a code and a status; the other must log an empty code and
    // no status member at all.
    if (c.response) {
      f.code = "AccessDenied";
      aws::http::HttpResponse response;
      response.status = 403;
      f.response = std::move(response);
    }
    f.cause = std::make_shared<Link>(std::make_shared<CoreErrorCause>(mismatch));
    ::testing::internal::CaptureStderr();
    const CoreError mapped = map_s3_sdk_error("HeadObject", f, S3ErrorContext{"bkt", "k", std::nullopt});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(mapped, mismatch) << c.line;
    EXPECT_NE(err.find(c.line), std::string::npos) << c.line << "\n" << err;
    // First and last position agree only if the text occurs once; the check above excludes both
    // being npos.
    EXPECT_EQ(err.find("S3 request failed"), err.rfind("S3 request failed")) << err;
  }
}

}  // namespace
}  // namespace qv::aws_errors
