/*
 * Turns a transfer rectangle into the 256-byte GS memory blocks it touches. TransferBlocks walks
 * the rectangle one block at a time, with steps from TransferBlockSize and addresses from
 * PixelAddress. When that walk cannot be trusted to stay in range, it lists whole page rows, sized
 * by TransferPageHeight. The caller's vector is appended to, so entries already in it survive both
 * paths.
 */
#include "gs/transfer_blocks.h"

#include <algorithm>

#include "gs/gs_model.h"

namespace ps2host::gs {
namespace {

constexpr uint32_t kBlocks = Gs::kLocalMemoryBytes / 256;

}  // namespace

uint32_t TransferPageHeight(uint32_t psm) {
  switch (psm) {
    case kPsmCt32:
    case kPsmCt24:
    case kPsmT8H:
    case kPsmT4HL:
    case kPsmT4HH:
    case kPsmZ32:
    case kPsmZ24:
      return 32;
    case kPsmT4:
      return 128;
    default:
      return 64;
  }
}

bool TransferBlockSize(uint32_t psm, uint32_t* width, uint32_t* height) {
  switch (psm) {
    case kPsmCt32:
    case kPsmCt24:
    case kPsmZ32:
    case kPsmZ24:
      *width = 8;
      *height = 8;
      return true;
    case kPsmCt16:
    case kPsmCt16S:
    case kPsmZ16:
    case kPsmZ16S:
      *width = 16;
      *height = 8;
      return true;
    case kPsmT8:
      *width = 16;
      *height = 16;
      return true;
    case kPsmT4:
      *width = 32;
      *height = 16;
      return true;
    default:
      return false;
  }
}

void TransferBlocks(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y, uint32_t width,
                    uint32_t height, std::vector<uint32_t>& blocks) {
  const uint32_t m = TransferPageHeight(psm);
  const bool indexed = psm == kPsmT8 || psm == kPsmT4;
  // bw counts 64 pixels, but T8 and T4 pages are 128 wide, so half as many fit across; the minimum
  // of 1 keeps a bw of 0 from giving an empty range.
  const uint32_t p = std::max(indexed ? bw >> 1 : bw, 1u);
  // A page is 32 blocks. For CT32 with bw 10, y 30 and height 10, (40 + 31) / 32 gives 2 page
  // rows, hence 2 * 10 * 32 = 640 blocks.
  const uint64_t end = bp + uint64_t{(y + height + m - 1) / m} * p * 32;
  const auto whole = [&] {
    const uint64_t count = std::min<uint64_t>(end - bp, kBlocks);
    for (uint64_t i = 0; i < count; ++i)
      blocks.push_back(static_cast<uint32_t>((bp + i) % kBlocks));
  };
  uint32_t blockWidth = 0;
  uint32_t blockHeight = 0;
  if (!(bw != 0 && TransferBlockSize(psm, &blockWidth, &blockHeight) && x + width <= bw * 64 &&
        y + height >= 1 && end <= kBlocks)) {
    whole();
    return;
  }
  const size_t first = blocks.size();
  // Starting on a block edge matters: rows 13 to 18 with 8-row blocks visit 8 and 16, while
  // stepping from 13 would go to 21 and miss the second block.
  for (uint32_t f = y - y % blockHeight; f < y + height; f += blockHeight) {
    for (uint32_t g = x - x % blockWidth; g < x + width; g += blockWidth) {
      uint32_t nibble = 0;
      const uint32_t block = PixelAddress(bp, bw, g, f, psm, nibble) >> 8;
      if (block < bp || block >= end) {
        // Drops what this call appended before falling back, and nothing from before it.
        blocks.resize(first);
        whole();
        return;
      }
      blocks.push_back(block);
    }
  }
}

}  // namespace ps2host::gs
