#pragma once

#include <cstdint>
#include <vector>

// Block decoding (BC1, BC2, BC3, BC7) and a single-pass encoder (BC1, BC2, BC3) for texture-pack
// images. Texels are RGBA8 words: R in bits 0-7, G 8-15, B 16-23, A 24-31. Pure functions.
namespace ps2host::texture_pack {

void DecodeBc1Block(const uint8_t* block, uint32_t* out, bool force_four);
void DecodeBc2Block(const uint8_t* block, uint32_t* out);
void DecodeBc3Block(const uint8_t* block, uint32_t* out);
void DecodeBc7Block(const uint8_t* block, uint32_t* out);

// format: 1 BC1, 2 BC2, 3 BC3, 4 BC7. Reads ceil(w/4) x ceil(h/4) blocks; the caller guarantees
// that many bytes.
std::vector<uint32_t> DecodeBlockLevel(const uint8_t* data, uint32_t width, uint32_t height,
                                       int format);

// format: 1, 2 or 3. Appends the level's blocks to out.
void EncodeBlockLevel(const std::vector<uint32_t>& level, uint32_t width, uint32_t height,
                      int format, std::vector<uint8_t>& out);
void EncodeBc1Colors(const uint32_t* texels, uint8_t* out, bool punch_through);

// Bytes of one level of width x height texels in a block format (1-4).
uint64_t BlockLevelBytes(uint32_t width, uint32_t height, int format);

}  // namespace ps2host::texture_pack
