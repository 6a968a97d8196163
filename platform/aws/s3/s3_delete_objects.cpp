/*
 * Deletes a batch of objects with one POST whose XML body lists them. The whole batch is checked
 * before the body is built, so a single key that cannot be written refuses it all and nothing is
 * sent. A Result with a value does not mean that every object is gone: refusals of single objects
 * come back inside the answer and end up in `errors`.
 */
#include "platform/aws/s3/s3_delete_objects.h"

#include "platform/aws/s3/s3_call.h"

namespace qv::aws::s3 {

boost::asio::awaitable<Result<DeleteObjectsResult>> delete_objects(const AwsClient& client,
                                                                   DeleteObjectsRequest request) {
  if (request.objects.empty() || request.objects.size() > 1000)
    co_return std::unexpected(construction_failure("DeleteObjects takes 1 to 1000 objects"));
  for (const auto& o : request.objects) {
    // Escaping cannot help here: XML 1.0 has no way to write a character such as U+0001, not even
    // as a character reference.
    if (!xml::can_carry(o.key) || (o.version_id && !xml::can_carry(*o.version_id)))
      co_return std::unexpected(construction_failure("DeleteObjects cannot carry a key that XML 1.0 cannot hold"));
  }
  std::string body = "<Delete xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  if (request.quiet) body += "<Quiet>true</Quiet>";
  for (const auto& o : request.objects) {
    body += "<Object><Key>" + xml::escape(o.key) + "</Key>";
    if (o.version_id) body += "<VersionId>" + xml::escape(*o.version_id) + "</VersionId>";
    body += "</Object>";
  }
  body += "</Delete>";
  auto r = detail::make_request("POST", request.bucket);
  r.query.push_back({"delete", ""});
  r.headers.push_back({"Content-Type", "application/xml"});
  // Taken over the finished body, and before the move below empties it.
  r.headers.push_back({"Content-MD5", content_md5(body)});
  r.body = std::move(body);
  r.send_once = request.send_once;
  pugi::xml_document doc;
  auto op = detail::send_xml(client, std::move(r), doc);
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  auto root = detail::root_named(doc, *res, "DeleteResult");
  if (!root) co_return std::unexpected(std::move(root.error()));
  DeleteObjectsResult out;
  for (auto d : root->children("Deleted")) {
    out.deleted.push_back({xml::text(d, "Key"), xml::optional_text(d, "VersionId"), xml::flag(d, "DeleteMarker"),
                           xml::optional_text(d, "DeleteMarkerVersionId")});
  }
  for (auto e : root->children("Error")) {
    out.errors.push_back(
        {xml::text(e, "Key"), xml::optional_text(e, "VersionId"), xml::text(e, "Code"), xml::text(e, "Message")});
  }
  out.meta = response_meta(*res);
  co_return out;
}

}  // namespace qv::aws::s3
