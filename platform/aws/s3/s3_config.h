// The two S3 client configurations: interactive browsing and the transfer queue.
#pragma once

#include "platform/aws/s3/aws_request.h"

namespace qv::aws::s3 {

// Connect 10 s, each attempt at most 30 s, 4 attempts with 1 s .. 20 s back-off.
AwsClientConfig browse_config(Endpoint endpoint);
// Connect 10 s, 30 s without a byte fails the attempt, no limit on an attempt's length.
AwsClientConfig transfer_config(Endpoint endpoint);

}  // namespace qv::aws::s3
