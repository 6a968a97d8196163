// What a failure says about the endpoint itself, which neither a retry nor another region mends.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/aws/s3/aws_failure.h"

namespace qv::aws {

struct AwsClientConfig;

class EndpointRefusal final : public FailureCause {
 public:
  enum class Kind {
    certificate_untrusted,  // `host`'s certificate failed verification
    trust_unreadable,       // the trusted CA file or directory could not be loaded
    redirect_to_host,       // a redirect to `host`, which is not followed
    redirect,               // a redirect from `host` that names no readable host of its own
  };
  EndpointRefusal(Kind kind, std::string host, std::shared_ptr<const FailureCause> next = nullptr)
      : kind_(kind), host_(std::move(host)), next_(std::move(next)) {}
  Kind kind() const { return kind_; }
  const std::string& host() const { return host_; }
  std::string describe() const override;
  std::shared_ptr<const FailureCause> next() const override { return next_; }

 private:
  Kind kind_;
  std::string host_;
  std::shared_ptr<const FailureCause> next_;
};

// Records the refusal, if the failure of a request to `host` (no port) is one: a certificate or
// trust store refused by TLS, or a redirect from a custom endpoint that is not a region
// redirect (one to another host, or one without x-amz-bucket-region).
void note_endpoint_refusal(AwsFailure& failure, const AwsClientConfig& config, std::string_view host);

// The first refusal among the failure's causes.
const EndpointRefusal* endpoint_refusal_in(const AwsFailure& failure);

}  // namespace qv::aws
