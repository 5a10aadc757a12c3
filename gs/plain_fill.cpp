/*
 * Decides whether a sprite's pixels all receive the same word, and writes such a sprite row by row
 * straight into local memory. FillSpriteRow tests none of the state that FillsPlainly rules out,
 * so it may run only for a state that FillsPlainly accepted.
 */
#include "gs/plain_fill.h"

#include "gs/pixel_row.h"
#include "gs/pixel_shading.h"
#include "gs/pixel_values.h"

namespace ps2host::gs {

bool FillsPlainly(const DrawState& d) {
  constexpr uint64_t kTextureOrFog = 0x10 | 0x20;
  if ((d.prim & kTextureOrFog) != 0 || d.ate || d.date || d.abe || d.fbmsk != 0) return false;
  if (d.fpsm != kPsmCt32) return false;
  // Depth only as an ALWAYS test, written to Z32 or not at all.
  return !d.zte || (d.ztst == 1 && (d.zmsk || d.zpsm == kPsmZ32));
}

void FillSpriteRow(Gs& gs, const DrawJob& job, int y, int firstX, int endX, const Vertex& vertex) {
  const DrawState& d = job.state;
  uint32_t word = vertex.r | (uint32_t{vertex.g} << 8) | (uint32_t{vertex.b} << 16) |
                  (uint32_t{vertex.a} << 24);
  if (d.fba) word |= 0x80000000u;
  const auto ux = static_cast<uint32_t>(firstX), uy = static_cast<uint32_t>(y);
  uint8_t* const memory = gs.localMemory.get();
  PixelRow frame(d.fbp, d.fbw, d.fpsm, ux, uy);
  // Store32 suits the depth buffer because FillsPlainly admits depth writes to Z32 alone.
  if (d.zte && !d.zmsk) {
    PixelRow depth(d.zbp, d.fbw, d.zpsm, ux, uy);
    for (int x = firstX; x < endX; ++x, frame.Step(), depth.Step()) {
      if (const PixelPlace place = frame.Place(); place.held) Store32(memory, place.address, word);
      if (const PixelPlace place = depth.Place(); place.held) {
        Store32(memory, place.address, vertex.z);
      }
    }
  } else {
    for (int x = firstX; x < endX; ++x, frame.Step()) {
      if (const PixelPlace place = frame.Place(); place.held) Store32(memory, place.address, word);
    }
  }
  // Counted in one step, unheld places included, as the pixel pipeline counts them. endX must not
  // be below firstX, or the unsigned sum wraps.
  threadPixels += static_cast<uint64_t>(endX - firstX);
}

}  // namespace ps2host::gs
