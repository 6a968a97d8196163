#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/redact/redact.h"

namespace qv {
namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RedactSecrets : public testing::TestWithParam<Case> {};

TEST_P(RedactSecrets, ReplacesSecrets) {
  EXPECT_EQ(redact_secrets(GetParam().in), GetParam().out);
}

const std::string kSig = "fe5f80f77d5fa3beca038a248ff027d0445342fe2855ddc963176630326f1024";

INSTANTIATE_TEST_SUITE_P(
    Table, RedactSecrets,
    testing::Values(
        Case{"empty", "", ""},
        Case{"no_secret", "listed 12 objects in my-bucket", "listed 12 objects in my-bucket"},
        // key_ids
        Case{"key_id_alone", "AKIAIOSFODNN7EXAMPLE", "<redacted>"},
        Case{"key_id_in_sentence", "using key ASIAABCDEFGH12345678 now",
             "using key <redacted> now"},
        Case{"key_id_then_slash", "AKIAIOSFODNN7EXAMPLE/20260101", "<redacted>/20260101"},
        Case{"key_id_seven_chars", "AKIAABCDEFG stays", "AKIAABCDEFG stays"},
        Case{"key_id_eight_chars", "AKIAABCDEFGH", "<redacted>"},
        Case{"key_id_inside_word", "xAKIAIOSFODNN7EXAMPLE", "xAKIAIOSFODNN7EXAMPLE"},
        Case{"key_id_lower_case_prefix", "akiaIOSFODNN7EXAMPLE", "akiaIOSFODNN7EXAMPLE"},
        Case{"key_id_then_lower", "AKIAIOSFODNN7EXAMPLEx", "AKIAIOSFODNN7EXAMPLEx"},
        // sigv4_query
        Case{"presigned_signature",
             "https://b.s3.amazonaws.com/k?X-Amz-Date=20260101T000000Z&X-Amz-Signature=" + kSig +
                 "&x=1",
             "https://b.s3.amazonaws.com/k?X-Amz-Date=20260101T000000Z&X-Amz-Signature=<redacted>&x=1"},
        Case{"presigned_any_case", "?x-amz-security-token=abc&X-AMZ-SIGNATURE=def",
             "?x-amz-security-token=<redacted>&X-AMZ-SIGNATURE=<redacted>"},
        Case{"presigned_credential_whole",
             "?X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20260101%2Fus-east-1%2Fs3%2Faws4_request&"
             "X-Amz-Expires=60",
             "?X-Amz-Credential=<redacted>&X-Amz-Expires=60"},
        Case{"presigned_value_ends_at_blank", "&X-Amz-Signature=abc def", "&X-Amz-Signature=<redacted> def"},
        // labelled
        Case{"password_equals", "password=hunter2", "password=<redacted>"},
        Case{"password_colon_blank", "password: hunter2 ok", "password: <redacted> ok"},
        Case{"password_upper_and_mixed", "PASSWORD=abc PassWord=xyz", "PASSWORD=<redacted> PassWord=<redacted>"},
        Case{"password_value_too_short", "password=ab", "password=ab"},
        Case{"json_member", R"({"secret_access_key":"wJalrXUtnFEMI","region":"eu"})",
             R"({"secret_access_key":"<redacted>","region":"eu"})"},
        Case{"json_member_spaced", R"("aws_session_token" : "abc/def")",
             R"("aws_session_token" : "<redacted>")"},
        Case{"label_inside_word", "mypassword=hunter2", "mypassword=hunter2"},
        Case{"label_after_dash", "my-password=hunter2", "my-password=<redacted>"},
        Case{"value_ends_at_ampersand", "?token_code=123456&next=1", "?token_code=<redacted>&next=1"},
        Case{"value_ends_at_stop_chars", "(secret=abc);[mfa_code=123456]", "(secret=<redacted>);[mfa_code=<redacted>]"},
        Case{"longest_label_first", "aws_secret_access_key = abcdef", "aws_secret_access_key = <redacted>"},
        Case{"already_redacted", "password=<redacted>", "password=<redacted>"},
        Case{"sso_bearer_header", "x-amz-sso_bearer_token: tok123", "x-amz-sso_bearer_token: <redacted>"},
        Case{"authorization_sigv4",
             "Authorization: AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/"
             "aws4_request, SignedHeaders=host;range;x-amz-date, Signature=" + kSig,
             "Authorization: <redacted> Credential=<redacted>/20130524/us-east-1/s3/aws4_request, "
             "SignedHeaders=host;range;x-amz-date, Signature=<redacted>"},
        // opaque
        Case{"opaque_run", "blob wJalrXUtnFEMIK7MDENGbPxRfiCYEXAMPLEKEY42 end", "blob <redacted> end"},
        Case{"opaque_hex_digest_stays", "sha256 " + kSig, "sha256 " + kSig},
        Case{"opaque_39_stays", "A1" + std::string(37, 'x'), "A1" + std::string(37, 'x')},
        Case{"opaque_40", "A1" + std::string(38, 'x'), "<redacted>"},
        Case{"opaque_no_digit_stays", std::string(45, 'Q'), std::string(45, 'Q')},
        Case{"opaque_path_whole", "photos/2026/Holiday_Trip-Album/IMG_0001.jpg",
             "photos/2026/Holiday_Trip-Album/IMG_0001.jpg"},
        Case{"opaque_path_long", "photos/2026/Holiday_Trip-Album_Part2/Day01/IMG_0001.jpg",
             "<redacted>.jpg"},
        Case{"opaque_blank_ends_run", "A1" + std::string(30, 'x') + " " + std::string(30, 'y'),
             "A1" + std::string(30, 'x') + " " + std::string(30, 'y')}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Unicode rules where RE2's ASCII \b and \s would differ.
INSTANTIATE_TEST_SUITE_P(
    Unicode, RedactSecrets,
    testing::Values(
        Case{"key_id_after_letter", "\u00e9AKIAIOSFODNN7EXAMPLE", "\u00e9AKIAIOSFODNN7EXAMPLE"},
        Case{"key_id_before_letter", "AKIAIOSFODNN7EXAMPLE\u00e9", "AKIAIOSFODNN7EXAMPLE\u00e9"},
        Case{"key_id_before_combining_mark", "AKIAIOSFODNN7EXAMPLE\u0301", "AKIAIOSFODNN7EXAMPLE\u0301"},
        Case{"key_id_after_letter_then_real_one", "\u00e9AKIAIOSFODNN7EXAMPLE AKIAIOSFODNN7EXAMPLE",
             "\u00e9AKIAIOSFODNN7EXAMPLE <redacted>"},
        Case{"key_id_between_punctuation", "\u00abAKIAIOSFODNN7EXAMPLE\u00bb", "\u00ab<redacted>\u00bb"},
        Case{"label_after_letter", "\u03c0password=hunter2", "\u03c0password=hunter2"},
        Case{"label_after_nbsp", "\u00a0password=hunter2", "\u00a0password=<redacted>"},
        Case{"label_nbsp_separator", "password:\u00a0hunter2", "password:\u00a0<redacted>"},
        Case{"value_ends_at_ideographic_space", "secret=abc\u3000def", "secret=<redacted>\u3000def"},
        Case{"value_ends_at_vertical_tab", "secret=abc\vdef", "secret=<redacted>\vdef"},
        Case{"label_case_folded_long_s", "\u017fecret=hunter2", "\u017fecret=<redacted>"},
        Case{"query_value_ends_at_line_separator", "&X-Amz-Signature=abc\u2028x",
             "&X-Amz-Signature=<redacted>\u2028x"},
        Case{"non_ascii_value", "password=p\u00e4ss\u00f6rd", "password=<redacted>"},
        Case{"ill_formed_bytes_end_words", "password=abc\xff" "def AKIAIOSFODNN7EXAMPLE\xff",
             "password=<redacted>\xff" "def <redacted>\xff"}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(RedactSecretsOrder, LaterPatternsSeeEarlierReplacements) {
  // key_ids leaves "<redacted>" before the "/" scope; labelled then meets "<" and stops.
  EXPECT_EQ(redact_secrets("credential=AKIAIOSFODNN7EXAMPLE/20260101/us-east-1"),
            "credential=<redacted>/20260101/us-east-1");
  // Redacting twice changes nothing more.
  const std::string once = redact_secrets("password=abc X-Amz-Signature=def ?X-Amz-Signature=ghi");
  EXPECT_EQ(redact_secrets(once), once);
}

TEST(RedactSecretsConcurrency, ManyThreadsShareThePatterns) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        if (redact_secrets("key AKIAIOSFODNN7EXAMPLE") != "key <redacted>") ++wrong;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace qv
