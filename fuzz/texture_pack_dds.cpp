// DDS texture-pack files, decoded both ways (blocks kept and blocks decoded).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu_bridge/texture_pack_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  ps2host::texture_pack::gpu_block_compression = false;
  ps2host::texture_pack::DecodeBytes(bytes, true);
  ps2host::texture_pack::gpu_block_compression = true;
  ps2host::texture_pack::DecodeBytes(bytes, true);
  return 0;
}
