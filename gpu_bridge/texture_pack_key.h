#pragma once

#include <cstdint>
#include <string>

namespace ps2host::gs {
class Gs;
}

namespace ps2host::texture_pack {

// The name of a texture in a pack: hashes of its texels and palette, the clamp region, and the
// format word (PSM, TW, TH, and TEXA for the 24/16-bit direct formats).
struct Key {
  uint64_t texel_hash = 0;
  uint64_t palette_hash = 0;
  uint32_t region_width = 0;
  uint32_t region_height = 0;
  uint32_t flags = 0;
  bool operator==(const Key&) const = default;
};

struct KeyHash {
  size_t operator()(const Key& key) const {
    return static_cast<size_t>((key.texel_hash * 0x9E3779B97F4A7C15ull) ^
                               ((static_cast<uint64_t>(key.flags) << 32) |
                                (static_cast<uint64_t>(key.region_width) << 16) |
                                key.region_height) ^
                               key.palette_hash);
  }
};

// clut: the GS model's 256-entry CLUT image. Formats without a key give the all-zero key.
Key MakeKey(const gs::Gs& gs, uint64_t tex0, uint64_t clamp, uint64_t texa, const uint32_t* clut);
std::string KeyText(const Key& key);
bool ParseStem(const std::string& stem, Key* out);

}  // namespace ps2host::texture_pack
