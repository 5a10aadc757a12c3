// PNG texture-pack files.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu_bridge/texture_pack_image.h"

// Decodes a copy of the input with the flag the DDS harness sets turned off.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ps2host::texture_pack::DecodeBytes(std::vector<uint8_t>(data, data + size), false);
  return 0;
}
