/*
 * Builds both client configurations on a shared base, then gives each its own limit: on the whole
 * attempt for browsing, on silence for transfers.
 */
#include "platform/aws/s3/s3_config.h"

namespace qv::aws::s3 {

namespace {
AwsClientConfig base(Endpoint endpoint) {
  AwsClientConfig c;
  c.service = "s3";
  c.endpoint = std::move(endpoint);
  c.connect_timeout = std::chrono::seconds(10);
  return c;
}
}  // namespace

AwsClientConfig browse_config(Endpoint endpoint) {
  auto c = base(std::move(endpoint));
  c.attempt_timeout = std::chrono::seconds(30);
  return c;
}

AwsClientConfig transfer_config(Endpoint endpoint) {
  auto c = base(std::move(endpoint));
  c.stall_timeout = std::chrono::seconds(30);
  return c;
}

}  // namespace qv::aws::s3
