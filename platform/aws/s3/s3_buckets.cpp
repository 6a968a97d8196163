/*
 * Three bucket-level reads with one pattern: build a GET, send it through send_xml, check the name
 * of the root element and copy the fields out. A failure at any of these steps comes back as the
 * Result's error. The XML nodes only refer into the coroutine's local document, so values are
 * taken out of it before the coroutine ends. list_buckets reads a single page and leaves going on
 * to the caller.
 */
#include "platform/aws/s3/s3_buckets.h"

#include "platform/aws/s3/s3_call.h"

namespace qv::aws::s3 {

using detail::make_request;

boost::asio::awaitable<Result<ListBucketsResult>> list_buckets(const AwsClient& client, ListBucketsRequest request) {
  auto r = make_request("GET", "");
  if (request.continuation_token) r.query.push_back({"continuation-token", *request.continuation_token});
  if (request.max_buckets) r.query.push_back({"max-buckets", std::to_string(*request.max_buckets)});
  r.send_once = request.send_once;
  // send_xml fills this through a reference while the coroutine is suspended, so it has to outlive
  // the await and the reading of `root`.
  pugi::xml_document doc;
  auto op = detail::send_xml(client, std::move(r), doc);
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  auto root = detail::root_named(doc, *res, "ListAllMyBucketsResult");
  if (!root) co_return std::unexpected(std::move(root.error()));
  ListBucketsResult out;
  // A missing Buckets element gives a null node, whose children are an empty range, so the list
  // just stays empty.
  for (auto b : root->child("Buckets").children("Bucket"))
    out.buckets.push_back(
        {xml::text(b, "Name"), xml::optional_text(b, "CreationDate"), xml::optional_text(b, "BucketRegion")});
  out.owner_id = xml::text(root->child("Owner"), "ID");
  out.continuation_token = xml::optional_text(*root, "ContinuationToken");
  out.meta = response_meta(*res);
  co_return out;
}

boost::asio::awaitable<Result<GetBucketLocationResult>> get_bucket_location(const AwsClient& client, std::string bucket,
                                                                            bool send_once) {
  auto r = make_request("GET", std::move(bucket));
  // The bare name, with an empty value, is what makes this a location query and not a listing of
  // the bucket.
  r.query.push_back({"location", ""});
  r.send_once = send_once;
  pugi::xml_document doc;
  auto op = detail::send_xml(client, std::move(r), doc);
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  auto root = detail::root_named(doc, *res, "LocationConstraint");
  if (!root) co_return std::unexpected(std::move(root.error()));
  // The value is the root's own text, not a child's; an empty element gives "".
  co_return GetBucketLocationResult{root->text().as_string(), response_meta(*res)};
}

boost::asio::awaitable<Result<GetBucketVersioningResult>> get_bucket_versioning(const AwsClient& client,
                                                                                std::string bucket, bool send_once) {
  auto r = make_request("GET", std::move(bucket));
  r.query.push_back({"versioning", ""});
  r.send_once = send_once;
  pugi::xml_document doc;
  auto op = detail::send_xml(client, std::move(r), doc);
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  auto root = detail::root_named(doc, *res, "VersioningConfiguration", "GetBucketVersioningResponse");
  if (!root) co_return std::unexpected(std::move(root.error()));
  co_return GetBucketVersioningResult{xml::text(*root, "Status"), xml::text(*root, "MfaDelete"), response_meta(*res)};
}

}  // namespace qv::aws::s3
