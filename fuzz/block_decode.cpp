// Block decoders over arbitrary blocks, and the encoder over what they decode.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu_bridge/block_compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int format = 1 + data[0] % 4;
  const size_t blockBytes = format == 1 ? 8 : 16;
  const uint32_t blocks = static_cast<uint32_t>((size - 1) / blockBytes);
  if (blocks == 0) return 0;
  // One row of blocks, the last texels of its edge dropped.
  const uint32_t width = blocks * 4 - (data[0] >> 2) % 4;
  const auto level = ps2host::texture_pack::DecodeBlockLevel(data + 1, width, 3, format);
  if (format != 4) {
    std::vector<uint8_t> encoded;
    ps2host::texture_pack::EncodeBlockLevel(level, width, 3, format, encoded);
  }
  return 0;
}
