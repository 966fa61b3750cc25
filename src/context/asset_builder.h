#pragma once
// Build-time side of the asset table: Brotli compression, the perfect-hash layout and
// the generated C++ source. Linked by the generator tool and by tests, never by the
// program itself.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "context/assets.h"
#include "base/result.h"

namespace brenvik {

std::vector<uint8_t> brotli_compress(const std::vector<uint8_t>& plain);  // best quality

struct PerfectHashLayout {
  std::vector<uint32_t> seeds;  // one per bucket
  std::vector<int32_t> slots;   // key index, or -1
};

// Places every key in its own slot; keys must be distinct.
Result<PerfectHashLayout> compute_perfect_hash(const std::vector<std::string>& keys);

// An owned table (keys and compressed bytes) whose view() is an AssetTable.
struct OwnedAssetTable {
  std::vector<std::string> keys;
  std::vector<std::vector<uint8_t>> stored;
  std::vector<size_t> plain_sizes;
  PerfectHashLayout layout;
  std::vector<AssetEntry> entries;

  AssetTable view() const { return {entries, layout.seeds, layout.slots}; }
};

// From (key, plain bytes) pairs; the keys carry their leading "/".
Result<OwnedAssetTable> build_asset_table(std::vector<std::pair<std::string, std::vector<uint8_t>>> files);

// Every regular file under `root`, keyed "/" + its path relative to root.
Result<std::vector<std::pair<std::string, std::vector<uint8_t>>>> collect_asset_files(
    const std::filesystem::path& root);

// C++ source defining embedded_assets() over the table.
std::string generate_asset_source(const OwnedAssetTable& table);

}  // namespace brenvik
