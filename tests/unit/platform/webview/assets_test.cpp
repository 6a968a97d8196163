/*
 * Checks how files packed into the program are served to the web view. Files are Brotli-compressed
 * or stored plain, put in an AssetTable and looked up by exact path. serve_asset then joins the
 * steps: it finds the file, unpacks it, picks a MIME type and adds the file's script hashes to the
 * content security policy. A missing path gives status 404 and a file that cannot be unpacked
 * gives 500.
 */
#include "platform/webview/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace qv::webview {
namespace {

std::vector<std::uint8_t> compress(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // The encoder reads this as the room available and overwrites it with the bytes written, which
  // is why the buffer is cut down to it afterwards.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

// The result is a view and not a copy, so the text must outlive each use of the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Assets, MimeTypesByExtension) {
  // The type comes from the extension of the last path segment, so /dir.js/file has none. The
  // comparison minds case: .HTML falls back to application/octet-stream just like an unknown
  // extension.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html"},       {"/assets/index-BNCroUAX.js", "text/javascript"},
      {"/assets/index-BmNsDi3t.css", "text/css"}, {"/a.mjs", "text/javascript"},
      {"/data.json", "application/json"}, {"/i.svg", "image/svg+xml"},
      {"/i.png", "image/png"},            {"/f.woff2", "font/woff2"},
      {"/m.wasm", "application/wasm"},    {"/noext", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"}, {"/x.HTML", "application/octet-stream"},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for(path), mime) << path;
}

TEST(Assets, LookupIsByExactPath) {
  const std::string page = "<html></html>";
  const auto packed = compress(page);
  const AssetTable table({Asset{"/index.html", packed}});
  EXPECT_NE(table.find("/index.html"), nullptr);
  // No index page, missing slash, case folding or query is made up for, so a caller must pass the
  // finished path.
  for (std::string_view miss : {"/", "index.html", "/INDEX.html", "/index.html/", "/index.htm", "/index.html?x"}) {
    EXPECT_EQ(table.find(miss), nullptr) << miss;
  }
}

TEST(Assets, ServesDecompressedBodyWithPolicyAndScriptHashes) {
  const std::string page(5000, 'p');
  const std::string script = "console.log(1)";
  const auto packed_page = compress(page);
  // The three files cover a packed page with a script hash, a plain file whose type follows from
  // its name, and one whose own type wins, since /raw has no extension to go by.
  const AssetTable table({Asset{"/index.html", packed_page, AssetEncoding::Brotli, {}, {"'sha256-abc='"}},
                          Asset{"/app.js", bytes_of(script), AssetEncoding::Identity},
                          Asset{"/raw", bytes_of(script), AssetEncoding::Identity, "text/plain"}});
  const std::string policy = "default-src 'self'; script-src 'self'; style-src 'self'";

  const auto html = serve_asset(table, "/index.html", policy);
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.mime, "text/html");
  EXPECT_EQ(html.body, page);
  // The hash goes at the end of the script-src directive, and the directives around it keep their
  // place.
  EXPECT_EQ(html.content_security_policy, "default-src 'self'; script-src 'self' 'sha256-abc='; style-src 'self'");

  const auto js = serve_asset(table, "/app.js", policy);
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.mime, "text/javascript");
  EXPECT_EQ(js.body, script);
  EXPECT_EQ(js.content_security_policy, policy);
  EXPECT_EQ(serve_asset(table, "/raw", policy).mime, "text/plain");

  const auto missing = serve_asset(table, "/nope.js", policy);
  // A 404 answer still carries the policy, unchanged.
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.content_security_policy, policy);
}

TEST(Assets, CorruptCompressedFileIsAServerError) {
  const std::string junk = "not brotli at all";
  // No encoding is given, and the file is then treated as Brotli. That is why plain text fails
  // here with 500 and is not served as it stands.
  const AssetTable table({Asset{"/x.js", bytes_of(junk)}});
  EXPECT_EQ(serve_asset(table, "/x.js", "").status, 500);
  const auto packed = compress("hello");
  // A stream that is one byte short must fail as a whole and not return the part read so far.
  EXPECT_FALSE(brotli_decompress(std::span(packed).first(packed.size() - 1)));
  EXPECT_EQ(brotli_decompress(packed).value_or(""), "hello");
}

TEST(Assets, ScriptHashesWithoutScriptSrcAddTheDirective) {
  const std::string hashes[] = {"'sha256-a'", "'sha256-b'"};
  // Without a script-src directive a new one is added at the end. It holds just the hashes, and
  // the sources of default-src are not copied into it.
  EXPECT_EQ(policy_with_script_hashes("default-src 'self'", hashes), "default-src 'self'; script-src 'sha256-a' 'sha256-b'");
  // The directive is found by its whole name, so script-src-elem is passed over although it starts
  // with the same letters. The closing semicolon is dropped.
  EXPECT_EQ(policy_with_script_hashes("script-src-elem 'none'; script-src 'self';", std::span(hashes, 1)),
            "script-src-elem 'none'; script-src 'self' 'sha256-a'");
  EXPECT_EQ(policy_with_script_hashes("a b", {}), "a b");
}

}  // namespace
}  // namespace qv::webview
