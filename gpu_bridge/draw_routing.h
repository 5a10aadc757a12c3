#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "gpu/gs_renderer.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gs/gs_model.h"

namespace ps2host {

// The last draw that took the full road, which the next primitive of the same state may repeat
// without the target, texture and depth lookups.
struct RouteMemo {
  bool valid = false;
  uint64_t version = 0;
  uint64_t epoch = 0;
  const gs::ContextRegisters* context = nullptr;
  uint64_t snapshot[12] = {};
  uint32_t rows = 0;
  uint32_t depthClamp = 0xFFFFFFFF;
  ps2gpu::GsDrawState state;
  uint64_t drawNumber = 0;
  GpuTarget* frameTarget = nullptr;
  GpuTarget* depthTarget = nullptr;
  GpuTarget* textureTarget = nullptr;
  bool colourWritten = false;
  uint32_t rowOffset = 0;
  uint32_t textureRowOffset = 0;
  uint32_t textureHeight = 0;
};

// Set by the native draw hook for the length of one native call; null otherwise.
struct NativeCallContext {
  const uint32_t* words = nullptr;
  uint32_t wordCount = 0;
  uint32_t xOffset = 0;  // 1/16 pixel
  uint32_t yOffset = 0;
  uint8_t drawn = 0;
  uint8_t textureMoved = 0;
};

// First block of a frame buffer -> blocks from there that routed draws covered since the last
// software texture upload (shadow modes).
class ShadowDrawnBlocks {
 public:
  bool Overlaps(uint32_t firstBlock, uint32_t blockCount) const;
  void Note(uint32_t firstBlock, uint32_t blockCount);
  void Clear() { ranges_.clear(); }
  bool Empty() const { return ranges_.empty(); }

 private:
  std::map<uint32_t, uint32_t> ranges_;
};

// What routing keeps between primitives (one for the run, GS thread only).
struct RoutingState {
  RouteMemo memo;
  NativeCallContext* native = nullptr;
  // Draw, DrawRepeat, DrawMesh, DrawMeshParams and ApplyEffect calls: DrawRepeat only follows
  // the memo's own draw.
  uint64_t rendererCalls = 0;
  uint32_t noFormatLines = 0;
  uint32_t nativeDeclines = 0;
  // The last software texture upload of the shadow modes.
  bool shadowUploaded = false;
  uint64_t shadowTex0 = 0;
  const gs::ContextRegisters* shadowContext = nullptr;
  uint64_t shadowTexa = 0;
  uint64_t shadowTransfers = 0;
  ShadowDrawnBlocks shadowDrawn;
};

RoutingState& TheRoutingState();
// Forgets the memo and the counters (a new run or a new bridge).
void ResetRouting();
// The shadow modes' per-frame state (the bridge's shadow map, depth buffers filled, points or
// lines left out) starts again.
void EndShadowFrame(GpuBridge& bridge);

// A frame target's size: 64 columns a FBW unit up to 2048; 1024 rows in 16-bit formats, else 512.
uint32_t TargetWidth(uint32_t fbw);
uint32_t TargetHeight(uint32_t psm);
// The largest depth a ZBUF format (PSM's low four bits) holds.
uint32_t DepthClamp(uint32_t zbufFormat);
// What an FST coordinate (12.4 fixed point) is multiplied by for a texture of 2^sizeLog2 texels.
float FixedTexelScale(uint32_t sizeLog2);
// The renderer vertex of a GS vertex; FST coordinates are scaled by FixedTexelScale's factors.
ps2gpu::GsVertex RouteVertex(const gs::Vertex& v, bool fst, float uScale, float vScale);
// Six records of a quad from its two corners in the sprite order; attributes of `attrs`.
void SpriteCorners(const ps2gpu::GsVertex& a, const ps2gpu::GsVertex& b,
                   const ps2gpu::GsVertex& attrs, ps2gpu::GsVertex* out);

// The eight formats a frame can be drawn in.
bool IsFrameFormat(uint32_t psm);
// Whether the frame being drawn lies in the capture's pass-dump window.
bool InsideDumpWindow(const GpuBridge& bridge);
// The registers a routing decision depends on, as the repeat test compares them.
void RouteSnapshot(const gs::ContextRegisters& c, uint64_t prim, uint64_t texa, bool pabe,
                   uint64_t fogcol, uint64_t (&out)[12]);
// Whether the memo's decision holds for a draw of that context and register state (stamp, else
// snapshot) ending at row `rows`.
bool MemoHolds(const RouteMemo& memo, const gs::ContextRegisters* context, uint64_t stamp,
               const uint64_t (&snapshot)[12], uint32_t rows);

// Turns one primitive of the GS model into GPU work for the active bridge. minRows: rows a whole
// draw run covers (0 for one primitive).
void RouteDraw(const gs::Gs::DrawCall& call, uint32_t minRows);

// Draws the current native call's mesh with state; false after logging why not.
bool NativeDrawable(GpuBridge& bridge, const ps2gpu::GsDrawState& state, uint32_t columnOffset,
                    uint32_t rowOffset);
void NativeDeclined(const char* reason, const ps2gpu::GsDrawState& state, const uint32_t* words,
                    uint32_t wordCount);

// Rows of a texture of height textureHeight that the records can sample.
uint32_t TextureRowsUsed(uint64_t clamp, uint32_t textureHeight, const ps2gpu::GsVertex* vertices,
                         uint32_t count);

}  // namespace ps2host
