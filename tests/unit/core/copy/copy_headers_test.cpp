// A copy keeps its source's content headers and user metadata on every route that writes the
// object anew: relayed whole or in parts, and server-side in parts (a single CopyObject keeps
// them by itself). An Expires that is not an HTTP date is left out.
#include "copy_test_support.h"
#include "core/copy/copy_source.h"

namespace qv::transfer::copy_test {
namespace {

using nlohmann::json;

class CopyHeadersTest : public CopyPeerTest {};

TEST_F(CopyHeadersTest, EveryRouteThatWritesAnewCarriesTheSourcesHeadersAndMetadata) {
  struct Case {
    const char* what;
    TransferRoute route;
    std::size_t body_size;
    CopyLimits limits;
    const char* expires;
    bool expires_kept;
  };
  // Empty limits keep the defaults, under which 500 bytes go whole. The two cases in parts lower
  // them so that 3000 bytes are split: at 1024 bytes a part, 1024 + 1024 + 952.
  const std::vector<Case> cases = {
      {"relayed whole", TransferRoute::ViaThisComputer, 500, {}, "Wed, 21 Oct 2026 07:28:00 GMT", true},
      {"relayed in parts", TransferRoute::ViaThisComputer, 3000, {5368709120ull, 64ull << 20, 1024, 1024},
       "Wed, 21 Oct 2026 07:28:00 GMT", true},
      {"server-side in parts", TransferRoute::ServerSide, 3000, {1000, 1024, 8ull << 20, 8ull << 20},
       "Wed, 21 Oct 2026 07:28:00 GMT", true},
      {"relayed with an Expires that is no date", TransferRoute::ViaThisComputer, 500, {}, "soon", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A key for each case, so that no case finds the object or the copy of another.
    const std::string key = "headed-" + std::to_string(n++);
    const json headers = {{"Content-Encoding", "gzip"}, {"Content-Disposition", "attachment; filename=\"a b.txt\""},
                          {"Content-Language", "de-CH"},  {"Cache-Control", "max-age=60"},
                          {"Expires", c.expires},          {"x-amz-meta-colour", "teal"},
                          {"x-amz-meta-owner", "ops"}};
    seed("src", key, std::string(c.body_size, 'h'), "CRC32", headers);
    auto source = head("src", key);
    ASSERT_TRUE(source.has_value());
    // The head as read back from the source replaces the one job_for made, since it is what brings
    // the seeded headers and metadata into the job.
    auto prepared = copy_source_head_from(*source, "src", key);
    ASSERT_TRUE(prepared.has_value()) << core_error_display(prepared.error());
    CopyJob job = job_for(key, "out/" + key);
    job.head = *prepared;
    job.route = c.route;
    auto h = header_for(job);
    // The journal has to record the part size of the route taken, the same one that the limits
    // give to the copy.
    h.part_size = c.route == TransferRoute::ServerSide ? c.limits.server_side_part_size : c.limits.relay_part_size;
    auto journal = open_journal(h);
    auto result = copy(job, journal, c.limits);
    ASSERT_TRUE(result.result.has_value()) << core_error_display(result.result.error().error);

    auto copied = head("dst", "out/" + key);
    ASSERT_TRUE(copied.has_value());
    EXPECT_EQ(copied->size, c.body_size);
    EXPECT_EQ(copied->content.content_encoding, "gzip");
    EXPECT_EQ(copied->content.content_disposition, "attachment; filename=\"a b.txt\"");
    EXPECT_EQ(copied->content.content_language, "de-CH");
    EXPECT_EQ(copied->content.cache_control, "max-age=60");
    // Checked on its own first: for "soon" the copy must succeed and simply have no Expires.
    EXPECT_EQ(copied->content.expires.has_value(), c.expires_kept);
    if (c.expires_kept) {
      EXPECT_EQ(copied->content.expires, c.expires);
    }
    // The names come back without their "x-amz-meta-" prefix. The whole map is compared, so an
    // added entry fails too.
    EXPECT_EQ(copied->metadata, (aws::s3::Metadata{{"colour", "teal"}, {"owner", "ops"}}));
    // Compared with the source because the headers seeded above set no content type.
    EXPECT_EQ(copied->content_type, source->content_type);
  }
}

}  // namespace
}  // namespace qv::transfer::copy_test
