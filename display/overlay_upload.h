#pragma once

#include <cstdint>
#include <vector>

#include "display/picture_layout.h"

namespace ps2gpu {

// The Vulkan display's CPU side of copying the overlay and the pointer sprite over the swapchain
// image: pixel encodings for HDR swapchains and the copy rectangles.

// One pixel 0xAARRGGBB as four IEEE half floats R, G, B, A (scRGB linear, or HDR10 PQ values).
void EncodeOverlayPixelHalf(uint32_t pixel, float paperWhite, bool scRgb, uint16_t out[4]);
// One pixel as an A2B10G10R10 word of PQ values.
uint32_t EncodeOverlayPixelPq10(uint32_t pixel, float paperWhite);
// The SMPTE ST 2084 inverse EOTF of a light level in nits (clamped to 0..10000), 0..1.
double PqEncode(double nits);
// The IEEE half nearest to value, ties to even.
uint16_t HalfFromDouble(double value);

// 1 on SDR; on HDR the format, colour space and paper white rounded to 0.1 nit.
uint64_t OverlayEncodingKey(bool hdr, uint32_t surfaceFormat, int32_t colorSpace, float paperWhite);

// Converts width x height pixels into out for the swapchain's encoding (pixelBytes 8: half
// floats, 4 with hdr: PQ words, else the words as they are).
void EncodeOverlayPixels(const uint8_t* pixels, uint64_t count, bool hdr, uint32_t pixelBytes,
                         bool scRgb, float paperWhite, uint8_t* out);

// One buffer-to-image copy, in the fields of VkBufferImageCopy that differ between copies.
struct OverlayCopyRegion {
  uint64_t bufferOffset = 0;
  uint32_t rowLength = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

constexpr uint32_t kMaxSpriteRegions = 2048;
constexpr uint64_t kSpritePartBytes = 32768;
constexpr uint64_t kOverlayPartBytes = 7372800;

// The runs of pixels with non-zero alpha of a w x h sprite centred in a W x H window, at most
// kMaxSpriteRegions of them, into regions (which is cleared first).
void BuildSpriteRegions(const uint8_t* pixels, uint32_t w, uint32_t h, uint32_t windowWidth,
                        uint32_t windowHeight, uint64_t partOffset, uint32_t pixelBytes,
                        std::vector<OverlayCopyRegion>* regions);

// The overlay's one copy in a W x H window; false when nothing is drawn.
bool PlaceOverlayCopy(uint32_t w, uint32_t h, uint32_t windowWidth, uint32_t windowHeight,
                      bool topRight, bool showCursor, uint64_t partOffset, uint32_t pixelBytes,
                      OverlayCopyRegion* region);

}  // namespace ps2gpu
