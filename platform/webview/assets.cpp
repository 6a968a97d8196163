/*
 * Answers requests for the application's built-in files. serve_asset looks the path up in the
 * table, settles the MIME type, adds the asset's script hashes to the security policy and unpacks
 * Brotli data into the body. An unknown path or a failed unpacking becomes a plain-text 404 or 500
 * carrying the policy unchanged.
 */
#include "platform/webview/assets.h"

#include <brotli/decode.h>

#include <array>
#include <memory>

namespace qv::webview {
namespace {

struct MimeEntry {
  std::string_view extension;
  std::string_view mime;
};

constexpr std::array kMimeTable{
    MimeEntry{".html", "text/html"},        MimeEntry{".js", "text/javascript"},
    MimeEntry{".mjs", "text/javascript"},   MimeEntry{".css", "text/css"},
    MimeEntry{".json", "application/json"}, MimeEntry{".map", "application/json"},
    MimeEntry{".svg", "image/svg+xml"},     MimeEntry{".png", "image/png"},
    MimeEntry{".jpg", "image/jpeg"},        MimeEntry{".jpeg", "image/jpeg"},
    MimeEntry{".webp", "image/webp"},       MimeEntry{".ico", "image/x-icon"},
    MimeEntry{".woff2", "font/woff2"},      MimeEntry{".woff", "font/woff"},
    MimeEntry{".txt", "text/plain"},        MimeEntry{".wasm", "application/wasm"},
};

struct BrotliDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

// The match is exact and the first entry wins. The pointer leads into the table's own storage, so
// it must not outlive the table.
const Asset* AssetTable::find(std::string_view path) const {
  for (const auto& asset : assets_) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::string_view mime_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Searching after the last slash keeps a dot in a directory name from counting: app.min.js gives
  // .js, while v1.2/data has no extension. Case matters, so .PNG gets the fallback type.
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const auto extension = name.substr(dot);
    for (const auto& entry : kMimeTable) {
      if (entry.extension == extension) return entry.mime;
    }
  }
  return "application/octet-stream";
}

std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> data) {
  std::unique_ptr<BrotliDecoderState, BrotliDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::unexpected("brotli decoder could not be created");
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer{};
  const std::uint8_t* next_in = data.data();
  std::size_t avail_in = data.size();
  for (;;) {
    // Only the output window starts afresh each round; next_in and avail_in carry on from where
    // the decoder stopped.
    std::uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    const auto result = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Comes before the result is examined, because the round that reports success can also deliver
    // the last bytes.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0) return std::unexpected("trailing bytes after the brotli stream");
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // The decoder was given all the data at once, so wanting more means the stream is cut short.
    // Empty data ends here too.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected("truncated brotli stream");
    return std::unexpected(std::string("corrupt brotli stream: ") +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
  }
}

// Rebuilds the policy directive by directive. With the hash H, "img-src *; script-src 'self'"
// becomes "img-src *; script-src 'self' H". Hashes go in as they stand, so they must already be in
// policy syntax.
std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string> hashes) {
  if (hashes.empty()) return std::string(policy);
  std::string extra;
  for (const auto& hash : hashes) extra += " " + hash;
  std::string out;
  bool found = false;
  std::string_view rest = policy;
  while (!rest.empty()) {
    const auto semi = rest.find(';');
    const auto directive = trim(rest.substr(0, semi));
    rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
    // Skips the gaps left by doubled or trailing semicolons.
    if (directive.empty()) continue;
    if (!out.empty()) out += "; ";
    out += directive;
    const auto name = directive.substr(0, directive.find(' '));
    // The whole name must match, so script-src-elem is copied without hashes.
    if (name == "script-src") {
      out += extra;
      found = true;
    }
  }
  if (!found) out += (out.empty() ? "" : "; ") + std::string("script-src") + extra;
  return out;
}

AssetResponse serve_asset(const AssetTable& table, std::string_view path, std::string_view policy) {
  const Asset* asset = table.find(path);
  if (asset == nullptr) return AssetResponse{404, "text/plain", "Not Found", std::string(policy)};
  AssetResponse response;
  // A type given in the table takes precedence over the one derived from the extension.
  response.mime = std::string(asset->mime.empty() ? mime_type_for(asset->path) : asset->mime);
  response.content_security_policy = policy_with_script_hashes(policy, asset->script_hashes);
  if (asset->encoding == AssetEncoding::Brotli) {
    auto body = brotli_decompress(asset->data);
    if (!body) return AssetResponse{500, "text/plain", "Internal Server Error", std::string(policy)};
    response.body = std::move(*body);
  } else {
    response.body.assign(reinterpret_cast<const char*>(asset->data.data()), asset->data.size());
  }
  return response;
}

}  // namespace qv::webview
