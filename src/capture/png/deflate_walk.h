#pragma once
// Walks a raw deflate stream without producing its output, to learn where its
// last block header sits and where its last bit is. That lets separately
// compressed pieces be joined into one stream: clear the last block's final
// flag and continue at the exact bit where the piece ends.
#include <cstddef>
#include <cstdint>

namespace brenvik::detail {

struct DeflateExtent {
  std::size_t final_flag_bit = 0;  // bit index of the final block's BFINAL flag
  std::size_t end_bit = 0;         // bit index just past the final block
};

// False when the bytes are not exactly one complete deflate stream followed by
// zero padding to the next byte.
bool walk_deflate(const std::uint8_t* data, std::size_t size, DeflateExtent& out);

}  // namespace brenvik::detail
