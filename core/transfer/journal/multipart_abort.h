// Giving up a multipart upload: one AbortMultipartUpload, its outcome logged, never an error.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <string>

namespace qv::aws {
class AwsClient;
}

namespace qv::transfer {

// True when the upload no longer exists (aborted now, or already gone); false when the abort
// failed and it may remain. Sent once, without retry, even for a cancelled transfer.
// `client` must outlive the call.
boost::asio::awaitable<bool> abort_multipart_upload(const aws::AwsClient& client, std::string bucket, std::string key,
                                                    std::string upload_id);

}  // namespace qv::transfer
