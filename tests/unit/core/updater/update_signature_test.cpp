/*
 * Checks update signatures against keys and signatures made by the real minisign tool. The suite
 * setup creates two key pairs and three signatures in a directory of its own, and the tests read
 * those files, wrap them in base64 as the verifier expects, and alter them one way at a time.
 * Accepted variants show how much freedom the key text has, and the refusals fix both the messages
 * and the order of the checks. A last group reads the file name out of a trusted comment without
 * any signature work.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/store/file_io.h"
#include "core/updater/update_signature.h"

namespace qv::updater {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) { return read_store_file(path, 1 << 26).value_or("<unreadable>"); }

void write_file(const fs::path& path, std::string_view bytes) {
  // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
  // before the tool is started.
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string b64(std::string_view bytes) {
  // The length macro counts the terminating zero that sodium writes; three bytes need 4 characters
  // and 1 more. The resize below drops it.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string unb64(std::string_view text) {
  // Decoded data is never longer than its base64 text, so this is room enough, and n then gives
  // the real length.
  std::string out(text.size(), '\0');
  std::size_t n = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr, &n,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(n);
  return out;
}

// The result is a view into the caller's string, which has to stay alive while it is used.
std::span<const std::byte> as_bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// Two key pairs made by the minisign tool, and signatures it made with the first.
class MinisignFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // sodium_init answers 0 the first time and 1 when it was already done, so both count as
    // success.
    ASSERT_EQ(sodium_init() >= 0, true);
    // The process id keeps test processes that run at the same time out of each other's files.
    dir_ = new fs::path(fs::temp_directory_path() / ("qv-minisign-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    const std::string d = dir_->string();
    const std::string tool = QV_MINISIGN;
    for (const char* name : {"a", "b"}) {
      // -W makes keys without a password, which the tool would otherwise stop to ask for, and -f
      // replaces files left by an earlier run.
      ASSERT_EQ(std::system((tool + " -G -W -f -p " + d + "/" + name + ".pub -s " + d + "/" + name + ".key >/dev/null").c_str()), 0);
    }
    // Must stay equal to data_, which the tests pass to the verifier as the downloaded bytes.
    write_file(*dir_ / "data", "the bundle bytes");
    ASSERT_EQ(std::system((tool + " -S -s " + d + "/a.key -m " + d + "/data -x " + d +
                           "/ed.sig -t 'timestamp:1\tfile:app_1.5.0_amd64' >/dev/null").c_str()), 0);
    // -l asks for the legacy form, which signs the data itself; the default signs a hash of it.
    ASSERT_EQ(std::system((tool + " -S -l -s " + d + "/a.key -m " + d + "/data -x " + d +
                           "/legacy.sig -t 'file:app_1.5.0_amd64' >/dev/null").c_str()), 0);
    // Signed with key b over the same data, for the case where signature and key do not belong
    // together.
    ASSERT_EQ(std::system((tool + " -S -s " + d + "/b.key -m " + d + "/data -x " + d + "/other.sig >/dev/null").c_str()), 0);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  static std::string key_file(const char* name) { return read_file(*dir_ / (std::string(name) + ".pub")); }
  static std::string sig_file(const char* name) { return read_file(*dir_ / (std::string(name) + ".sig")); }
  // The public key file is a comment line and a key line. Removing the final line break first
  // makes rfind stop at the one between them, so the key line is what remains.
  static std::string key_line() {
    std::string file = key_file("a");
    file.pop_back();
    return file.substr(file.rfind('\n') + 1);
  }

  static inline fs::path* dir_ = nullptr;
  const std::string data_ = "the bundle bytes";
};

TEST_F(MinisignFixture, VerifiesPrehashedAndLegacySignaturesOfTheTool) {
  for (const char* sig : {"ed", "legacy"}) {
    auto ok = verify_update_signature(b64(key_file("a")), as_bytes(data_), b64(sig_file(sig)));
    ASSERT_TRUE(ok) << sig << ": " << ok.error();
    EXPECT_EQ(ok->prehashed, std::string_view(sig) == "ed");
    EXPECT_EQ(trusted_comment_file_name(*ok), "app_1.5.0_amd64");
  }
}

TEST_F(MinisignFixture, KeyTextsThatNameTheSameKey) {
  const std::string line = key_line();
  const std::string wrapped = [&] {
    std::string t = b64(key_file("a"));
    std::string out;
    // Pieces of 20 characters are followed in turn by a space with a tab and by a line break, so
    // white space inside the base64 has to be skipped.
    for (std::size_t i = 0; i < t.size(); i += 20) out += t.substr(i, 20) + (i % 40 ? "\r\n" : " \t");
    return out;
  }();
  // The decoded text may be the whole file or just the key line, with CRLF endings, blank lines or
  // Unicode space around it.
  const std::string variants[] = {
      b64(key_file("a")),
      "  " + b64(key_file("a")) + "\n",
      wrapped,
      b64(key_file("a") + "\n\n  \n"),
      b64("untrusted comment: x\r\n" + line + "\r\n"),
      b64(line),
      b64("\xE2\x80\x83" + line + " \t"),
  };
  for (const std::string& key : variants) {
    auto ok = verify_update_signature(key, as_bytes(data_), b64(sig_file("ed")));
    EXPECT_TRUE(ok) << key << ": " << (ok ? "" : ok.error());
  }
}

TEST_F(MinisignFixture, RefusalsNameTheFirstThingWrong) {
  const std::string good_sig = b64(sig_file("ed"));
  const std::string good_key = b64(key_file("a"));
  // The key line is base64 itself, so a key as passed to the verifier is encoded twice. Undoing
  // the inner layer lets the cases below change single bytes and encode both layers again.
  const std::string raw_key = unb64(key_line());
  struct Case {
    std::string key;
    std::string sig;
    std::string data;
    std::string text;
  };
  const std::string bad_key = "The updater public key is not a valid minisign key.";
  const std::string mismatch = "The signature does not match the downloaded bytes.";
  std::string edited = sig_file("ed");
  // Changes the trusted comment and nothing else. The signature over the data still fits, but
  // minisign's second signature covers the comment and must fail.
  edited.replace(edited.find("timestamp:1"), 11, "timestamp:2");
  // Most rows spoil one input. The row with two bad ones shows that the key is judged before the
  // signature. For key bytes, 41 is one too few, an added "x" one too many, and "ed" spoils the
  // algorithm mark at the front. An empty key has its own message, while an empty signature counts
  // as a malformed one.
  const Case cases[] = {
      {"", good_sig, data_, "The updater public key is empty."},
      {b64("\n \n\r\n"), good_sig, data_, "The updater public key is empty."},
      {"not base64!", good_sig, data_, "The updater public key is not valid base64."},
      {b64(key_file("a")).substr(1), good_sig, data_, "The updater public key is not valid base64."},
      {"QUJD=", good_sig, data_, "The updater public key is not valid base64."},
      {"QUJDRA==QUJD", good_sig, data_, "The updater public key is not valid base64."},
      {"QUJDRB==", good_sig, data_, "The updater public key is not valid base64."},  // stray bits
      {b64("\xff\xfe"), good_sig, data_, "The updater public key is not valid text."},
      {b64(b64(raw_key.substr(0, 41))), good_sig, data_, bad_key},
      {b64(b64(raw_key + "x")), good_sig, data_, bad_key},
      {b64(b64("ed" + raw_key.substr(2))), good_sig, data_, bad_key},
      {b64("not a key line"), "also bad", data_, bad_key},
      {good_key, sig_file("ed"), data_, "The updater signature is not valid base64."},
      {good_key, "", data_, "The signature is not a valid minisign signature."},
      {good_key, b64("untrusted comment: x\n"), data_, "The signature is not a valid minisign signature."},
      {good_key, b64(sig_file("ed") + "extra line\n"), data_, "The signature is not a valid minisign signature."},
      {good_key, b64(sig_file("other")), data_, mismatch},
      {b64(key_file("b")), good_sig, data_, mismatch},
      {good_key, good_sig, data_ + "!", mismatch},
      {good_key, b64(sig_file("legacy")), "", mismatch},
      {good_key, b64(edited), data_, mismatch},
  };
  for (const Case& c : cases) {
    auto got = verify_update_signature(c.key, as_bytes(c.data), c.sig);
    ASSERT_FALSE(got) << c.key << " / " << c.sig;
    EXPECT_EQ(got.error(), c.text) << c.key << " / " << c.sig;
  }
}

TEST(TrustedCommentFileName, TakesTheFirstFileToken) {
  struct Case {
    const char* comment;
    std::optional<std::string> name;
  };
  // The first token that starts with "file:" decides, even when no name follows it, so "file:
  // file:app_1.5.0_amd64" gives none. Tokens also end at Unicode space. The literal in the second
  // row is split because the "f" would otherwise be read as part of the hex escape.
  const Case cases[] = {
      {"timestamp:1715000000\tfile:app_1.5.0_amd64", "app_1.5.0_amd64"},
      {"file:a\xE2\x80\x83" "file:b", "a"},
      {"timestamp:1 file: file:app_1.5.0_amd64", std::nullopt},
      {"timestamp:1\tfile:", std::nullopt},
      {"timestamp:1 hashed", std::nullopt},
      {"xfile:app_1.5.0_amd64", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    UpdateSignature sig;
    // The comment is all the function needs here, so no key or signature has to be made.
    sig.trusted_comment = c.comment;
    EXPECT_EQ(trusted_comment_file_name(sig), c.name) << c.comment;
  }
}

}  // namespace
}  // namespace qv::updater
