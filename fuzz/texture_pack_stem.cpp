// Texture-pack file stems; an accepted stem must read back from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gpu_bridge/texture_pack_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string stem(reinterpret_cast<const char*>(data), size);
  ps2host::texture_pack::Key key;
  if (!ps2host::texture_pack::ParseStem(stem, &key)) return 0;
  ps2host::texture_pack::Key back;
  if (!ps2host::texture_pack::ParseStem(ps2host::texture_pack::KeyText(key), &back) ||
      !(back == key)) {
    std::abort();
  }
  return 0;
}
