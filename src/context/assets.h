#pragma once
// The embedded web interface: Brotli-compressed files looked up by exact key through a
// perfect hash made when the program is built, and the resolution of a request path.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brenvik {

struct AssetEntry {
  std::string_view key;  // "/index.html", "/assets/..."
  const uint8_t* data;   // Brotli stream
  size_t size;
  size_t plain_size;
};

// A read-only view over a generated table: level one picks a bucket whose seed places
// the key in `slots` (entry index, or -1 for a free slot).
struct AssetTable {
  std::span<const AssetEntry> entries;
  std::span<const uint32_t> seeds;
  std::span<const int32_t> slots;

  const AssetEntry* find(std::string_view key) const;
  size_t size() const { return entries.size(); }
};

// The table generated from the built pages.
const AssetTable& embedded_assets();

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::vector<uint8_t> body;
  std::string csp;  // the Content-Security-Policy header value, empty for non-HTML answers
};

// Resolves a request path (as it arrives, percent-encoded, with its leading "/"):
// the path, then "{path}.html", then "{path}/index.html", then "index.html"; the hit is
// decompressed afresh. With no hit at all: 500, "text/plain", "asset not found: {path}".
AssetResponse resolve_asset(const AssetTable& table, std::string_view request_path);
AssetResponse resolve_asset(std::string_view request_path);  // over embedded_assets()

// Brotli decompression of one entry into a fresh buffer; empty on a corrupt stream.
bool decompress_asset(const AssetEntry& e, std::vector<uint8_t>& out);

// The content type of a key from its extension, else from its content.
std::string asset_content_type(std::string_view key, std::span<const uint8_t> content);

// "%2F" and friends decoded; malformed escapes stay as they are.
std::string percent_decode(std::string_view s);

}  // namespace brenvik
