/*
 * Fills a table from each word of GS local memory to the pixel stored there, and rebuilds it only
 * when one of the five buffer parameters changes.
 */
#include "gpu_bridge/word_pixel_table.h"

#include <cstring>

#include "gs/gs_model.h"

namespace ps2host {

const uint32_t* WordPixelTable::Update(uint32_t base, uint32_t fbw, uint32_t psm, uint32_t width,
                                       uint32_t height) {
  if (entries_ && base == base_ && fbw == fbw_ && psm == psm_ && width == width_ &&
      height == height_) {
    return entries_.get();
  }
  base_ = base;
  fbw_ = fbw;
  psm_ = psm;
  width_ = width;
  height_ = height;
  if (!entries_) entries_ = std::make_unique<uint32_t[]>(kEntries);
  // Words the new buffer does not touch would otherwise still name the old buffer's pixels.
  std::memset(entries_.get(), 0, kEntries * sizeof(uint32_t));
  if (width == 0 || height == 0) return entries_.get();
  uint32_t* const entries = entries_.get();
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t nibble = 0;
      const uint32_t address = gs::PixelAddressFast(base, fbw, x, y, psm, nibble) & 0x3FFFFFu;
      // Adding 1 keeps pixel (0, 0) apart from an empty word: x 3, y 2 gives 0x20004.
      entries[address >> 2] = ((y << 16) | x) + 1;
    }
  }
  return entries;
}

}  // namespace ps2host
