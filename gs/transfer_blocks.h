#pragma once

#include <cstdint>
#include <vector>

namespace ps2host::gs {

// Rows of a page in a PSM.
uint32_t TransferPageHeight(uint32_t psm);

// Block width and height of a PSM; false when it has none.
bool TransferBlockSize(uint32_t psm, uint32_t* width, uint32_t* height);

// Appends the blocks (0 to 16383) a transfer rectangle reaches, as the transfer block notes see
// them: block by block when the rectangle lies within its buffer's width and memory, else the
// whole block range from the base to the end of the rectangle's last page row. Blocks may repeat.
void TransferBlocks(uint32_t bp, uint32_t bw, uint32_t psm, uint32_t x, uint32_t y, uint32_t width,
                    uint32_t height, std::vector<uint32_t>& blocks);

}  // namespace ps2host::gs
