#pragma once
// The two-level perfect hash of the asset table. The generator and the run-time
// look-up share this one function, so a table is always read as it was built.
#include <cstdint>
#include <string_view>

namespace brenvik::asset_hash {

// FNV-1a over the key, mixed with a seed and finished with a murmur-style avalanche.
constexpr uint32_t hash(std::string_view key, uint32_t seed) {
  uint32_t h = 2166136261u ^ (seed * 0x9E3779B9u);
  for (char c : key) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

}  // namespace brenvik::asset_hash
