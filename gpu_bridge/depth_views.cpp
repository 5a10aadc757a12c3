/*
 * Redirects a constant-depth sprite to a colour target that covers the same memory as its depth
 * buffer, by drawing the depth value there as a colour. ZViews checks that the draw qualifies,
 * clips it to whole pixels and asks BuildViews how each block of depth pixels is displaced in the
 * target. The block lists are cached by geometry, and one flat quad is drawn per block. A false
 * result means nothing was drawn here and the caller still has the draw to handle.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/locked_renderer.h"
#include "gpu_bridge/word_pixel_table.h"
#include "gs/gs_model.h"
#include "platform/process.h"

namespace ps2host {
namespace {

// A rectangle in depth-buffer pixels, ends exclusive, with the shift that takes its pixels to the
// colour target's pixels holding the same memory.
struct ViewBlock {
  uint32_t firstColumn, firstRow, endColumn, endRow;
  int32_t columnShift, rowShift;
};
struct ViewList {
  std::vector<ViewBlock> blocks;
  bool usable = false;
};

bool ZViewsOff() {
  // The environment is read on the first call and the answer kept, so a later change to the
  // variable has no effect.
  static const bool set = [] {
    std::string value;
    return platform::GetEnvironment("PS2HOST_GPU_Z_VIEWS", &value);
  }();
  return set;
}

// Walks the rectangle in blocks aligned to 32 x 16 pixels and cut to its edges: with x0 = 5 and x1
// = 40 the columns are 5-32 and 32-40. x0 and y0 must not be negative, since the remainder would
// then align the wrong way; ZViews has already turned those away.
ViewList BuildViews(const GpuTarget& frame, const ps2gpu::GsDrawState& state, uint32_t depthFormat,
                    int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
  static WordPixelTable table;
  const uint32_t* map = table.Update(frame.base * 32, frame.fbw, 0x00, frame.width, frame.height);
  ViewList list;
  auto lookUp = [&](uint32_t x, uint32_t y, int32_t* dx, int32_t* dy) {
    uint32_t nibble = 0;
    const uint32_t a =
        gs::PixelAddressFast(state.zbp * 32, state.fbw, x, y, depthFormat, nibble) & 0x3FFFFF;
    // The table is indexed by 32-bit word and holds the pixel plus one, x in the low half and y in
    // the high half, leaving 0 for a word outside the target. Pixel (3, 2) is stored as
    // 0x00020004.
    const uint32_t entry = map[a >> 2];
    if (entry == 0) return false;
    *dx = static_cast<int32_t>((entry - 1) & 0xFFFF) - static_cast<int32_t>(x);
    *dy = static_cast<int32_t>((entry - 1) >> 16) - static_cast<int32_t>(y);
    return true;
  };
  for (int32_t row = y0 - y0 % 16; row < y1; row += 16) {
    const int32_t r0 = std::max(row, y0), r1 = std::min(row + 16, y1);
    for (int32_t column = x0 - x0 % 32; column < x1; column += 32) {
      const int32_t c0 = std::max(column, x0), c1 = std::min(column + 32, x1);
      int32_t dx0, dy0, dx1, dy1;
      // Only the first and last pixel of a block are looked up. If either is outside the target or
      // their shifts differ, a single quad can't stand for the block and the whole list is given
      // up.
      if (!lookUp(c0, r0, &dx0, &dy0) || !lookUp(c1 - 1, r1 - 1, &dx1, &dy1) || dx0 != dx1 ||
          dy0 != dy1) {
        list.blocks.clear();
        return list;
      }
      list.blocks.push_back({static_cast<uint32_t>(c0), static_cast<uint32_t>(r0),
                             static_cast<uint32_t>(c1), static_cast<uint32_t>(r1), dx0, dy0});
    }
  }
  list.usable = true;
  return list;
}

}  // namespace

bool ZViews(GpuBridge& bridge, GpuTarget& frame, const ps2gpu::GsDrawState& state,
            uint32_t depthFormat, const ps2gpu::GsVertex* records, uint32_t count,
            uint32_t columnOffset, uint32_t rowOffset) {
  // Six vertices are one sprite split into two triangles. The frame target must match the draw's
  // own base, width and 32-bit format.
  if (ZViewsOff() || count != 6 || !state.sprite || (depthFormat != 0x30 && depthFormat != 0x31) ||
      frame.psm != 0x00 || frame.base != state.fbp || frame.fbw != state.fbw) {
    return false;
  }
  float minX = records[0].x, maxX = records[0].x, minY = records[0].y, maxY = records[0].y;
  for (uint32_t i = 1; i < count; ++i) {
    if (records[i].z != records[0].z) return false;
    minX = std::min(minX, records[i].x);
    maxX = std::max(maxX, records[i].x);
    minY = std::min(minY, records[i].y);
    maxY = std::max(maxY, records[i].y);
  }
  const int32_t c = static_cast<int32_t>(columnOffset);
  const int32_t r = static_cast<int32_t>(rowOffset);
  // A pixel is covered when its centre is inside, the left edge included and the right one not:
  // edges 10.5 and 20.5 give pixels 10 to 19. The scissor's last pixel is inclusive, hence the + 1
  // on the ends.
  const int32_t x0 = std::max(static_cast<int32_t>(std::ceil(minX - c - 0.5f)),
                              static_cast<int32_t>(state.scissorX0) - c);
  const int32_t x1 = std::min(static_cast<int32_t>(state.scissorX1) - c + 1,
                              static_cast<int32_t>(std::ceil(maxX - c - 0.5f)));
  const int32_t y0 = std::max(static_cast<int32_t>(std::ceil(minY - r - 0.5f)),
                              static_cast<int32_t>(state.scissorY0) - r);
  const int32_t y1 = std::min(static_cast<int32_t>(state.scissorY1) - r + 1,
                              static_cast<int32_t>(std::ceil(maxY - r - 0.5f)));
  if (x0 < 0 || y0 < 0) return false;
  // Nothing is left after clipping, so the draw counts as handled.
  if (x0 >= x1 || y0 >= y1) return true;

  using Key = std::array<uint32_t, 10>;
  static std::map<Key, ViewList> views;
  const Key key = {static_cast<uint32_t>(y1),
                   static_cast<uint32_t>(x1),
                   static_cast<uint32_t>(y0),
                   static_cast<uint32_t>(x0),
                   depthFormat,
                   state.fbw,
                   state.zbp,
                   frame.height << 16 | frame.width,
                   frame.fbw,
                   frame.base};
  // Unusable lists are cached too, so a layout that can't be mapped isn't walked again on each
  // draw. The depth value isn't in the key because the blocks don't depend on it.
  auto found = views.find(key);
  if (found == views.end()) {
    if (views.size() > 4096) views.clear();
    found = views.emplace(key, BuildViews(frame, state, depthFormat, x0, x1, y0, y1)).first;
  }
  if (!found->second.usable) return false;

  ps2gpu::GsDrawState quad;
  quad.fbp = frame.base;
  quad.fbw = frame.fbw;
  quad.psm = 0x00;
  // 24-bit depth owns only the low three bytes of a word, so the mask keeps the target's top byte.
  quad.fbmsk = depthFormat == 0x31 ? 0xFF000000 : 0;
  quad.width = frame.width;
  quad.height = frame.height;
  // The blocks are already clipped to the draw's scissor in depth coordinates. That scissor would
  // be wrong after the shift, so the quads get the whole target.
  quad.scissorX0 = 0;
  quad.scissorY0 = 0;
  quad.scissorX1 = frame.width - 1;
  quad.scissorY1 = frame.height - 1;
  quad.gouraud = 0;
  const uint32_t z = records[0].z;
  for (const ViewBlock& block : found->second.blocks) {
    const float ax =
        static_cast<float>(static_cast<int32_t>(block.firstColumn) + block.columnShift);
    const float bx = static_cast<float>(static_cast<int32_t>(block.endColumn) + block.columnShift);
    const float ay = static_cast<float>(static_cast<int32_t>(block.firstRow) + block.rowShift);
    const float by = static_cast<float>(static_cast<int32_t>(block.endRow) + block.rowShift);
    ps2gpu::GsVertex v[6];
    const float corners[6][2] = {{ax, ay}, {bx, ay}, {ax, by}, {bx, ay}, {bx, by}, {ax, by}};
    for (int i = 0; i < 6; ++i) {
      v[i].x = corners[i][0];
      v[i].y = corners[i][1];
      v[i].z = 0;
      // The depth word is spread over the colour bytes in memory order: z = 0x00123456 becomes r
      // 0x56, g 0x34, b 0x12, a 0.
      v[i].r = z & 0xFF;
      v[i].g = z >> 8 & 0xFF;
      v[i].b = z >> 16 & 0xFF;
      v[i].a = z >> 24 & 0xFF;
      v[i].s = 0;
      v[i].t = 0;
      v[i].q = 1.0f;
      v[i].fog = 255;
    }
    // Counted as every renderer call is: routing memos made before this draw must not hold.
    ++TheRoutingState().rendererCalls;
    bridge.Renderer().Draw(quad, v, 6);
    bridge.MarkDrawn(frame, static_cast<uint32_t>(ax), static_cast<uint32_t>(bx),
                     static_cast<uint32_t>(by), static_cast<uint32_t>(ay));
  }
  return true;
}

}  // namespace ps2host
