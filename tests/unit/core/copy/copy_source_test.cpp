// What a copy reads of its source first: readable objects, SSE-C and archived ones refused.
#include "copy_test_support.h"
#include "core/copy/copy_source.h"
#include "core/transfer/queue/transfer_context.h"

namespace qv::transfer::copy_test {
namespace {

using nlohmann::json;

// Checks what is learned about a source before copying it: etag, size and checksum when it can be
// read, a specific error when it cannot. Objects are seeded with chosen storage, restore and
// encryption headers, or the fake is told to refuse HEAD and GET, and prepare then runs the
// engine's source check against them. Expected messages are compared word for word. The archive
// class rule is also tested alone, without the fake.
class CopySourceTest : public CopyPeerTest {
 protected:
  std::expected<CopySourceHead, CoreError> prepare(const std::string& key) {
    return run(prepare_copy_source(context_, "t-1", false, "src", key, client_));
  }
  TransferContext context_;
};

// The whole name has to match, ignoring case. GLACIER_IR is not archived in this sense, as its
// objects can be read at once, and neither an absent nor an empty class counts.
TEST(CopySourceArchiveClass, OnlyGlacierAndDeepArchiveInAnyCase) {
  const std::pair<std::optional<std::string_view>, bool> cases[] = {
      {"GLACIER", true},     {"glacier", true},  {"Deep_Archive", true}, {"DEEP_ARCHIVE", true},
      {"GLACIER_IR", false}, {"STANDARD", false}, {"GLACIERX", false},   {std::nullopt, false},
      {"", false},
  };
  for (const auto& [name, archived] : cases) {
    SCOPED_TRACE(std::string(name.value_or("<none>")));
    EXPECT_EQ(is_archive_storage_class(name), archived);
  }
}

TEST_F(CopySourceTest, ReadsTheSourceOrRefusesWhatCannotBeRead) {
  const std::string sse_c =
      "That object is encrypted with a customer-provided key (SSE-C), which Quorvane cannot read. Copy it with a "
      "tool that holds the key.";
  // The message repeats the class as the source spells it, so Deep_Archive is not turned into
  // upper case.
  auto archived = [](const std::string& cls) {
    return "That object is in " + cls +
           " storage and has not been restored, so its contents cannot be read yet. Restore it first, then copy it.";
  };
  struct Case {
    const char* name;
    json headers;
    std::optional<CoreErrorKind> kind;
    std::string message;
  };
  // An archived object is readable only once its restore has finished: ongoing-request true is
  // still refused, false is accepted. The expiry date lies in 2012 and the object is accepted all
  // the same, so the date does not decide. With both obstacles present SSE-C is reported, since
  // restoring would not help.
  const Case cases[] = {
      {"standard", json::object(), std::nullopt, ""},
      {"glacier-ir", {{"x-amz-storage-class", "GLACIER_IR"}}, std::nullopt, ""},
      {"glacier-not-restored", {{"x-amz-storage-class", "GLACIER"}}, CoreErrorKind::Conflict, archived("GLACIER")},
      {"glacier-restoring",
       {{"x-amz-storage-class", "GLACIER"}, {"x-amz-restore", "ongoing-request=\"true\""}},
       CoreErrorKind::Conflict,
       archived("GLACIER")},
      {"glacier-restored",
       {{"x-amz-storage-class", "GLACIER"},
        {"x-amz-restore", "ongoing-request=\"false\", expiry-date=\"Fri, 21 Dec 2012 00:00:00 GMT\""}},
       std::nullopt,
       ""},
      {"deep-archive-mixed-case", {{"x-amz-storage-class", "Deep_Archive"}}, CoreErrorKind::Conflict,
       archived("Deep_Archive")},
      {"sse-c", {{"x-amz-server-side-encryption-customer-algorithm", "AES256"}}, CoreErrorKind::AccessDenied, sse_c},
      {"sse-c-before-archive",
       {{"x-amz-server-side-encryption-customer-algorithm", "AES256"}, {"x-amz-storage-class", "DEEP_ARCHIVE"}},
       CoreErrorKind::AccessDenied,
       sse_c},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = std::string("obj/") + c.name;
    // The extra headers are stored with the object, so the HEAD sent by prepare gets them back.
    const std::string etag = seed("src", key, "twelve bytes", "CRC32", c.headers);
    auto got = prepare(key);
    if (!c.kind) {
      ASSERT_TRUE(got.has_value()) << core_error_display(got.error());
      EXPECT_EQ(got->etag, etag);
      EXPECT_EQ(got->size, 12u);
      ASSERT_TRUE(got->checksum.has_value());
      // The checksum comes with its kind, which later decides whether the copy can be verified by
      // more than size.
      EXPECT_EQ(got->checksum->second, ChecksumKind::CRC32);
      continue;
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), *c.kind);
    EXPECT_EQ(got.error().message(), c.message);
    // The SSE-C refusal is an AccessDenied and has no conflict target to compare.
    if (*c.kind == CoreErrorKind::Conflict) {
      ASSERT_NE(got.error().get_if<errors::Conflict>(), nullptr);
      EXPECT_EQ(got.error().get_if<errors::Conflict>()->target, "src/" + key);
    }
  }
  auto heads = fake_->requests("HeadObject");
  ASSERT_FALSE(heads.empty());
  // S3 returns stored checksums on a HEAD only when asked to with this header.
  EXPECT_EQ(heads.back()["headers"].value("x-amz-checksum-mode", ""), "ENABLED");
}

// S3 answers HEAD with a bare 400 for an SSE-C object read without its key, and for other
// refusals; only a one-byte GET whose error document names the SSE-C refusal makes it SSE-C.
TEST_F(CopySourceTest, ABare400IsReadAsSseCOnlyWhenTheObjectItselfSaysSo) {
  // The code InvalidRequest is not specific enough; a row below uses it with another message and
  // must not be taken for SSE-C.
  const nlohmann::json sse_c_get = {{"status", 400},
                                    {"code", "InvalidRequest"},
                                    {"message", "The object was stored using a form of Server Side Encryption. The "
                                                "correct parameters must be provided to retrieve the object."}};
  struct Case {
    const char* what;
    std::optional<nlohmann::json> get_fault;  // none: the GET reads the object
    CoreErrorKind kind;
    std::string message;
  };
  // The GET's answer decides the outcome: the SSE-C text gives AccessDenied and an expired token
  // its own kind. When the GET is refused for another reason, or succeeds, the failed HEAD stands
  // as an unexpected service error.
  const Case cases[] = {
      {"an SSE-C object", sse_c_get, CoreErrorKind::AccessDenied,
       "That object is encrypted with a customer-provided key (SSE-C), which Quorvane cannot read. Copy it with a "
       "tool that holds the key."},
      {"an expired token",
       nlohmann::json{{"status", 400}, {"code", "ExpiredToken"}, {"message", "The provided token has expired."}},
       CoreErrorKind::ExpiredToken, "The credentials for this account have expired. Re-authenticate."},
      {"another invalid request",
       nlohmann::json{{"status", 400}, {"code", "InvalidRequest"}, {"message", "Missing required header."}},
       CoreErrorKind::Internal, "Unexpected service error."},
      {"a readable object", std::nullopt, CoreErrorKind::Internal, "Unexpected service error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_->reset();
    seed("src", "locked.txt", "sealed");
    // This refusal says nothing about the reason, which is what forces the engine to try a GET.
    fake_->fault({{"operation", "HeadObject"}, {"key", "locked.txt"}, {"status", 400}, {"code", "BadRequest"}});
    if (c.get_fault) {
      // Copied because the table is const and the operation and key still have to be added.
      nlohmann::json rule = *c.get_fault;
      rule["operation"] = "GetObject";
      rule["key"] = "locked.txt";
      fake_->fault(rule);
    }
    auto got = prepare("locked.txt");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), c.kind) << core_error_display(got.error());
    EXPECT_EQ(got.error().message(), c.message);
    auto gets = fake_->requests("GetObject");
    ASSERT_EQ(gets.size(), 1u);
    // Both ends are inclusive, so this asks for one byte and the object is not downloaded just to
    // learn the reason.
    EXPECT_EQ(gets[0]["headers"].value("range", ""), "bytes=0-0");
  }
}

// A missing object is reported under its own kind, not as the unexpected error used for an
// unexplained HEAD failure.
TEST_F(CopySourceTest, AMissingSourceOfACopyIsNoSuchKeyWithoutAnOutcome) {
  auto got = prepare("nothing/here");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind(), CoreErrorKind::NoSuchKey);
}

}  // namespace
}  // namespace qv::transfer::copy_test
