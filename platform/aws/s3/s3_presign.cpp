/*
 * Builds a GET request for an object, adds the version id as a query parameter when one is given,
 * and passes the request and lifetime to the client's presigner.
 */
#include "platform/aws/s3/s3_presign.h"

#include "platform/aws/s3/s3_call.h"

namespace qv::aws::s3 {

boost::asio::awaitable<Result<std::string>> presign_get_object(const AwsClient& client,
                                                               PresignGetObjectRequest request) {
  auto r = detail::make_request("GET", request.bucket, request.key);
  if (request.version_id) r.query.push_back({"versionId", *request.version_id});
  auto op = client.presign(std::move(r), request.lifetime);
  co_return co_await std::move(op);
}

}  // namespace qv::aws::s3
