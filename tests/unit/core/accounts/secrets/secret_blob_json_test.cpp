#include <gtest/gtest.h>

#include <string>

#include "core/accounts/secrets/secret_blob_json.h"

namespace qv::accounts {
namespace {

SecretBlob access_keys(std::string id, std::string secret) {
  SecretBlob b;
  b.access_key_id = std::move(id);
  b.secret_access_key = std::move(secret);
  return b;
}

TEST(SecretBlobJson, WritesPresentFieldsInOrderWithoutWhiteSpace) {
  SecretBlob only_external;
  only_external.external_id = "ext-1";
  EXPECT_EQ(secret_blob_to_json(only_external).text, R"({"externalId":"ext-1"})");
  EXPECT_EQ(secret_blob_to_json(SecretBlob{}).text, "{}");

  SecretBlob all;
  all.sso_client_secret = "7";
  all.sso_client_id = "6";
  all.sso_refresh_token = "5";
  all.external_id = "4";
  all.session_token = "3";
  all.secret_access_key = "2";
  all.access_key_id = "1";
  EXPECT_EQ(secret_blob_to_json(all).text,
            R"({"accessKeyId":"1","secretAccessKey":"2","sessionToken":"3","externalId":"4",)"
            R"("ssoRefreshToken":"5","ssoClientId":"6","ssoClientSecret":"7"})");
}

TEST(SecretBlobJson, EscapesLikeEveryOtherStore) {
  SecretBlob b;
  b.external_id = std::string("q\"b\\/\b\f\n\r\t\x01\x1f\x7f é😀", 20);
  EXPECT_EQ(secret_blob_to_json(b).text, "{\"externalId\":\"q\\\"b\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é😀\"}");
}

TEST(SecretBlobJson, BufferStartsAt128BytesAndFitsLargeValues) {
  EXPECT_GE(secret_blob_to_json(SecretBlob{}).text.capacity(), 128u);
  const SecretBlob big = access_keys("AKIA", std::string(1 << 20, '"'));
  const SecretBuffer json = secret_blob_to_json(big);
  // Sized in one step: every escaped quote fits without growing.
  EXPECT_GE(json.text.capacity(), json.text.size());
  EXPECT_LE(json.text.capacity(), json.text.size() + 1);
}

TEST(SecretBlobJson, RoundTripsUnicodeControlsAndLargeValues) {
  for (const SecretBlob& blob : {access_keys("AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"),
                                 access_keys("ключ", std::string("\0日本\x01\"\\😀", 14)),
                                 access_keys(std::string(300000, 'x'), std::string(70000, '\n')), SecretBlob{}}) {
    const SecretBuffer json = secret_blob_to_json(blob);
    auto back = secret_blob_from_json(json.text);
    ASSERT_TRUE(back) << json.text.substr(0, 80);
    EXPECT_EQ(*back, blob);
  }
}

TEST(SecretBlobJson, ReadsWhatTheRulesAllow) {
  struct Case {
    const char* text;
    std::optional<std::string> access_key_id, external_id;
  };
  const Case cases[] = {
      {" \n\t{ \"accessKeyId\" : \"a\" , \"externalId\":\"e\" }\r\n ", "a", "e"},
      {R"({"accessKeyId":null,"externalId":"e"})", std::nullopt, "e"},
      {R"({"other":{"x":[1,-2.5e+3,true,false,null,{"y":"z"}],"w":{}},"externalId":"e","more":[]})", std::nullopt,
       "e"},
      {R"({"accessKeyId":"\u00e9\ud83d\ude00\/\"\\\b\f\n\r\t","extra":0})", "é😀/\"\\\b\f\n\r\t", std::nullopt},
      {R"({"acc\u0065ssKeyId":"escaped key"})", "escaped key", std::nullopt},
      {"{}", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto blob = secret_blob_from_json(c.text);
    ASSERT_TRUE(blob) << c.text;
    EXPECT_EQ(blob->access_key_id, c.access_key_id) << c.text;
    EXPECT_EQ(blob->external_id, c.external_id) << c.text;
    EXPECT_FALSE(blob->secret_access_key) << c.text;
  }
  // An unknown member is skipped however deep it nests.
  for (std::size_t depth : {200u, 100000u}) {
    const std::string deep = std::string(depth, '[') + "{\"k\":{}}" + std::string(depth, ']');
    auto blob = secret_blob_from_json("{\"x\":" + deep + ",\"accessKeyId\":\"a\"}");
    ASSERT_TRUE(blob) << depth;
    EXPECT_EQ(blob->access_key_id, "a");
  }
}

TEST(SecretBlobJson, RefusesEverythingElse) {
  const std::string unclosed = std::string(100000, '[') + std::string(99999, ']');
  const std::string cases[] = {
      "",
      "not json",
      R"("a text")",
      "42",
      "[]",
      "null",
      R"({"accessKeyId":"a","accessKeyId":"b"})",
      R"({"accessKeyId":null,"accessKeyId":"b"})",
      R"({"x":1,"x":2})",
      R"({"x":{"y":1,"y":2}})",
      R"({"accessKeyId":"a"} x)",
      R"({"accessKeyId":"a"}{})",
      R"({"accessKeyId":1})",
      R"({"accessKeyId":["a"]})",
      R"({"accessKeyId":"a",})",
      R"({"accessKeyId":"a")",
      R"({"accessKeyId":"a)",
      R"({accessKeyId:"a"})",
      R"({"accessKeyId":'a'})",
      R"({"x":01})",
      R"({"x":1.})",
      R"({"x":+1})",
      R"({"x":tru})",
      R"({"accessKeyId":"\ud83d"})",
      R"({"accessKeyId":"\ude00"})",
      R"({"accessKeyId":"\x"})",
      R"({"accessKeyId":"\u12g4"})",
      "{\"accessKeyId\":\"a\tb\"}",
      "{\"accessKeyId\":\"\xff\"}",
      "{\"accessKeyId\":\"\xc0\xaf\"}",
      "{\"accessKeyId\":\"\xed\xa0\x80\"}",
      "{\"accessKeyId\":\"\xe6\x97\"}",
      "{\"x\":" + unclosed + "}",
      R"({"x":[{"y":[1}]})",
      R"({"x":{"y" 1}})",
      R"({"x":[1,]})",
  };
  for (const std::string& text : cases) {
    auto blob = secret_blob_from_json(text);
    ASSERT_FALSE(blob) << text.substr(0, 60);
    EXPECT_EQ(blob.error(), SecretStoreError::Undecodable);
  }
}

}  // namespace
}  // namespace qv::accounts
