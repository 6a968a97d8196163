// What a queued copy or move reads of its source before it moves a byte.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors/core_error.h"
#include "core/transfer/queue/transfer_engines.h"

namespace qv::aws {
struct AwsFailure;
class AwsClient;
}  // namespace qv::aws
namespace qv::aws::s3 {
struct ObjectInfo;
struct ContentHeaders;
}  // namespace qv::aws::s3

namespace qv::transfer {

// A HeadObject refused with a status 400 service error: how S3 answers for an object encrypted
// with a customer-provided key (SSE-C) read without it, and for other refusals too.
bool head_refused_without_key(const aws::AwsFailure& failure);

// Tells an SSE-C source behind such a refusal from the others with a one-byte GetObject, whose
// error document names the code: none when the object is SSE-C, else the refusal as mapped.
boost::asio::awaitable<std::optional<CoreError>> refusal_behind_bare_400(const aws::AwsClient& client,
                                                                         std::string bucket, std::string key,
                                                                         std::string step,
                                                                         aws::AwsFailure head_failure);

// AccessDenied: the source is SSE-C, which a copy cannot read.
CoreError sse_c_source_error();

// GLACIER and DEEP_ARCHIVE in any letter case; GLACIER_IR and unknown names are readable.
bool is_archive_storage_class(std::optional<std::string_view> storage_class);

// The source's content headers as a copy writes them; an Expires that is not an HTTP date is
// left out.
aws::s3::ContentHeaders copy_content_headers(const CopySourceHead& head);

// Archived, and without a finished restore.
bool unrestored_archive(const aws::s3::ObjectInfo& info);

// The HeadObject answer of a source as the copy sees it: refused when it is SSE-C or archived
// and not restored.
std::expected<CopySourceHead, CoreError> copy_source_head_from(const aws::s3::ObjectInfo& info, std::string_view bucket,
                                                               std::string_view key);

// One HeadObject with checksum mode, no retry. A retried move whose source is gone records
// that an earlier attempt had already copied it.
boost::asio::awaitable<std::expected<CopySourceHead, CoreError>> prepare_copy_source(TransferContext& context,
                                                                                     std::string transfer_id, bool move,
                                                                                     std::string bucket,
                                                                                     std::string key,
                                                                                     s3::S3ClientHandle client);

}  // namespace qv::transfer
