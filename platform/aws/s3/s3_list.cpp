/*
 * Reads one page of a bucket's objects, or of its object versions and delete markers. Both
 * requests ask for URL-encoded keys, and both readers look at the answer's EncodingType before
 * anything else, since it decides whether keys and prefixes are decoded. Neither follows further
 * pages: the caller passes the returned token or markers into the next request. Missing or
 * unreadable sizes become 0 and do not fail the page.
 */
#include "platform/aws/s3/s3_list.h"

#include "platform/aws/s3/s3_call.h"

namespace qv::aws::s3 {

namespace {

void add_query(AwsRequest& r, const char* name, const std::optional<std::string>& v) {
  // Only none leaves the parameter out; a value that is present but empty is still sent.
  if (v) r.query.push_back({name, *v});
}

// With encoding-type=url every key-like field arrives encoded, so any byte survives XML.
std::string decoded(pugi::xml_node n, const char* name, bool encoded) {
  auto t = xml::text(n, name);
  return encoded ? xml::url_decode(t) : t;
}

// An absent element stays none and does not turn into empty text, so a caller can tell that there
// is no next marker.
std::optional<std::string> decoded_opt(pugi::xml_node n, const char* name, bool encoded) {
  auto t = xml::optional_text(n, name);
  if (t && encoded) *t = xml::url_decode(*t);
  return t;
}

std::vector<std::string> prefixes(pugi::xml_node root, bool encoded) {
  std::vector<std::string> out;
  for (auto p : root.children("CommonPrefixes")) out.push_back(decoded(p, "Prefix", encoded));
  return out;
}

// One Contents element read in one pass over its fields (a page holds up to a thousand). The
// first of each field counts, as a lookup by name finds it; unknown fields are passed over.
ObjectEntry object_entry(pugi::xml_node contents, bool encoded) {
  ObjectEntry e;
  // Key and Size are not optionals, so these flags remember that the first one was seen; the
  // optional fields show it themselves.
  bool has_key = false;
  bool has_size = false;
  for (pugi::xml_node field = contents.first_child(); field; field = field.next_sibling()) {
    if (field.type() != pugi::node_element) continue;
    const std::string_view name = field.name();
    // pugixml gives an empty string, not null, for an element without text, so the view can be
    // built without a check.
    const std::string_view value = field.text().get();
    if (name == "Key") {
      if (!has_key) e.key = encoded ? xml::url_decode(value) : std::string(value);
      has_key = true;
    } else if (name == "LastModified") {
      if (!e.last_modified) e.last_modified.emplace(value);
    } else if (name == "ETag") {
      if (!e.etag) e.etag.emplace(value);
    } else if (name == "Size") {
      // A Size that cannot be read gives 0 and still counts as the first, so a second one is not
      // tried.
      if (!has_size) e.size = xml::u64_text(value).value_or(0);
      has_size = true;
    } else if (name == "StorageClass") {
      if (!e.storage_class) e.storage_class.emplace(value);
    } else if (name == "ChecksumAlgorithm") {
      // Kept every time it occurs, unlike the fields above, as an object can list several
      // algorithms.
      e.checksum_algorithms.emplace_back(value);
    }
  }
  return e;
}

// The answer decides, not the request. Had a service ignored encoding-type, decoding its raw key
// "a%20b" would give "a b", the name of another object.
bool url_encoded(pugi::xml_node root) { return xml::text(root, "EncodingType") == "url"; }

}  // namespace

boost::asio::awaitable<Result<ListObjectsV2Result>> list_objects_v2(const AwsClient& client,
                                                                    ListObjectsV2Request request) {
  auto r = detail::make_request("GET", request.bucket);
  r.query.push_back({"list-type", "2"});
  add_query(r, "continuation-token", request.continuation_token);
  add_query(r, "delimiter", request.delimiter);
  r.query.push_back({"encoding-type", "url"});
  if (request.max_keys) r.query.push_back({"max-keys", std::to_string(*request.max_keys)});
  add_query(r, "prefix", request.prefix);
  add_query(r, "start-after", request.start_after);
  r.send_once = request.send_once;
  pugi::xml_document doc;
  auto op = detail::send_xml(client, std::move(r), doc);
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  auto root = detail::root_named(doc, *res, "ListBucketResult");
  if (!root) co_return std::unexpected(std::move(root.error()));
  // Looked up before the loop, because each key needs it wherever EncodingType stands among the
  // root's children.
  bool enc = url_encoded(*root);
  ListObjectsV2Result out;
  // Grown as read, not sized by KeyCount: one large block a page costs this machine's
  // allocator fresh pages each time, more than the growth does.
  for (auto c : root->children()) {
    const std::string_view name = c.name();
    if (name == "Contents") {
      out.objects.push_back(object_entry(c, enc));
    } else if (name == "CommonPrefixes") {
      out.common_prefixes.push_back(decoded(c, "Prefix", enc));
    }
  }
  out.is_truncated = xml::flag(*root, "IsTruncated");
  // An opaque token, handed back as it came; unlike keys and prefixes it is not URL-decoded.
  out.next_continuation_token = xml::optional_text(*root, "NextContinuationToken");
  // KeyCount covers objects and prefixes together, so the fallback adds both: 3 objects and 2
  // prefixes give 5.
  out.key_count = xml::u64(*root, "KeyCount").value_or(out.objects.size() + out.common_prefixes.size());
  out.meta = response_meta(*res);
  // A page marked truncated without a token is read as it is: its objects are the listing's
  // last, as there is no way to ask for more.
  co_return out;
}

boost::asio::awaitable<Result<ListObjectVersionsResult>> list_object_versions(const AwsClient& client,
                                                                              ListObjectVersionsRequest request) {
  auto r = detail::make_request("GET", request.bucket);
  r.query.push_back({"versions", ""});
  add_query(r, "delimiter", request.delimiter);
  r.query.push_back({"encoding-type", "url"});
  add_query(r, "key-marker", request.key_marker);
  if (request.max_keys) r.query.push_back({"max-keys", std::to_string(*request.max_keys)});
  add_query(r, "prefix", request.prefix);
  add_query(r, "version-id-marker", request.version_id_marker);
  r.send_once = request.send_once;
  pugi::xml_document doc;
  auto op = detail::send_xml(client, std::move(r), doc);
  auto res = co_await std::move(op);
  if (!res) co_return std::unexpected(std::move(res.error()));
  auto root = detail::root_named(doc, *res, "ListVersionsResult");
  if (!root) co_return std::unexpected(std::move(root.error()));
  bool enc = url_encoded(*root);
  ListObjectVersionsResult out;
  // Versions and delete markers are taken in one loop to keep the order in which the answer mixes
  // them; a pass for each name would pull them apart.
  for (auto c : root->children()) {
    std::string_view name = c.name();
    bool marker = name == "DeleteMarker";
    if (!marker && name != "Version") continue;
    VersionEntry e;
    e.key = decoded(c, "Key", enc);
    // S3 uses the text "null" as the id of an object stored without versioning, so it is kept like
    // any other id.
    e.version_id = xml::text(c, "VersionId");
    e.is_latest = xml::flag(c, "IsLatest");
    e.is_delete_marker = marker;
    e.last_modified = xml::optional_text(c, "LastModified");
    e.etag = xml::optional_text(c, "ETag");
    // A delete marker carries no Size, so its entry has 0.
    e.size = xml::u64(c, "Size").value_or(0);
    e.storage_class = xml::optional_text(c, "StorageClass");
    out.entries.push_back(std::move(e));
  }
  out.common_prefixes = prefixes(*root, enc);
  out.is_truncated = xml::flag(*root, "IsTruncated");
  // The two markers work as a pair: sent back as key-marker and version-id-marker they resume the
  // listing, even between two versions of one key. Only the key can be URL-encoded, so only it is
  // decoded.
  out.next_key_marker = decoded_opt(*root, "NextKeyMarker", enc);
  out.next_version_id_marker = xml::optional_text(*root, "NextVersionIdMarker");
  out.meta = response_meta(*res);
  co_return out;
}

}  // namespace qv::aws::s3
