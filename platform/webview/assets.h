#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::webview {

enum class AssetEncoding { Identity, Brotli };

// One file of the front end, referenced in place (the table does not copy the bytes).
struct Asset {
  std::string_view path;  // absolute under the page root, e.g. "/index.html"
  std::span<const std::uint8_t> data;
  AssetEncoding encoding = AssetEncoding::Brotli;
  std::string_view mime = {};  // empty: taken from the extension
  // For HTML pages: script-source hashes ("'sha256-...'") added to script-src when served.
  std::vector<std::string> script_hashes = {};
};

class AssetTable {
 public:
  AssetTable() = default;
  explicit AssetTable(std::vector<Asset> assets) : assets_(std::move(assets)) {}
  // Exact, case-sensitive match of the whole path.
  const Asset* find(std::string_view path) const;

 private:
  std::vector<Asset> assets_;
};

// MIME type by the path's extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

std::expected<std::string, std::string> brotli_decompress(std::span<const std::uint8_t> data);

// The policy with the page's script hashes appended to its script-src directive.
std::string policy_with_script_hashes(std::string_view policy, std::span<const std::string> hashes);

struct AssetResponse {
  int status = 200;
  std::string mime;
  std::string body;
  std::string content_security_policy;  // empty: no header
};

// The response for one request path: 200 with the decoded file, 404 for an unknown path,
// 500 when a stored file does not decode.
AssetResponse serve_asset(const AssetTable& table, std::string_view path, std::string_view policy);

}  // namespace qv::webview
