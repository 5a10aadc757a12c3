#pragma once

#include <cstdint>

#include "gs/gs_model.h"

namespace ps2host::gs {

// The places of a buffer's pixels along one row, stepped left to right: within a page the row's
// offsets in the page table follow one another, and each page edge adds one page. Every place is
// the one PlaceOfPixel gives for the same pixel.
class PixelRow {
 public:
  PixelRow() = default;
  // Row y of the buffer at block bp, bw pages of 64 pixels wide, in format psm, standing at x.
  PixelRow(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y);

  [[gnu::always_inline]] PixelPlace Place() const {
    PixelPlace place;
    if (!held_) return place;
    const uint32_t o = offsets_[column_];
    place.held = true;
    if (nibbles_) {
      place.nibble = o & 1;
      place.address = (page_ + (o >> 1)) & kAddressMask;
    } else {
      place.address = (page_ + o) & kAddressMask;
    }
    return place;
  }

  // The byte address of a held row of a format other than PSMT4.
  [[gnu::always_inline]] uint32_t Address() const {
    return (page_ + offsets_[column_]) & kAddressMask;
  }

  // To the pixel on the right.
  [[gnu::always_inline]] void Step() {
    if (++column_ == width_) {
      column_ = 0;
      page_ += kPageBytes;
    }
  }

 private:
  static constexpr uint32_t kAddressMask = 0x3FFFFF;
  static constexpr uint32_t kPageBytes = 32 * 256;

  const uint16_t* offsets_ = nullptr;  // the row's offsets within a page
  uint32_t column_ = 0;                // the pixel's column within its page
  uint32_t width_ = 1;                 // pixels across a page
  uint32_t page_ = 0;                  // byte address of the pixel's page, before wrapping
  bool nibbles_ = false;               // PSMT4: offsets count half bytes
  bool held_ = false;
};

}  // namespace ps2host::gs
