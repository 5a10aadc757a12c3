#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gpu/gs_renderer.h"

// The draw batch's records and the rules that decide how a batch is recorded: which draws share a
// batch, the blend key and the shader's share of a 16-bit blend, the passes of an alpha test and
// the logic-op masking. None of it needs a device.
namespace ps2gpu {

// Vertex binding 0 of the GS vertex shader.
struct BatchVertex {
  float x = 0;
  float y = 0;
  uint8_t r = 0, g = 0, b = 0, a = 0;
  float s = 0;
  float t = 0;
  float q = 0;
  uint32_t z = 0;
  uint8_t fog = 0;
  uint8_t unused[3] = {};
};
static_assert(sizeof(BatchVertex) == 32);

// Vertex binding 1: the sampled u stays between u0 and u1, v between v0 and v1 (normalised).
struct TexelClamp {
  float u0 = -1e9f;
  float v0 = -1e9f;
  float u1 = 1e9f;
  float v1 = 1e9f;
  bool operator==(const TexelClamp&) const = default;
};
static_assert(sizeof(TexelClamp) == 16);
inline constexpr TexelClamp kNoClamp{};

struct SpriteRecord {
  float left = 0, right = 0, top = 0, bottom = 0;
  float leftU = 0, rightU = 0, topV = 0, bottomV = 0;
  uint64_t first = 0;
};
static_assert(sizeof(SpriteRecord) == 40);

struct QuadRecord {
  GsVertex held[3];
  GsVertex extra;
  uint64_t heldFirst = 0;
  uint64_t newFirst = 0;
  float minU = 0, minV = 0, maxU = 0, maxV = 0;
  TexelClamp clamp;
};
static_assert(sizeof(QuadRecord) == 176);

// One recorded pass of a batch. Alpha mode 0 draws the pixels that pass the alpha test, 1 those
// that fail it, 2 tests nothing; channels: bit 0 R ... bit 3 A written.
struct BatchPass {
  uint32_t alphaMode = 2;
  uint8_t depthWrite = 0;
  uint32_t channels = 0;
  bool operator==(const BatchPass&) const = default;
};

// An inclusive pixel or texel rectangle with its valid flag.
struct BatchRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool valid = false;
  void Merge(int32_t ax0, int32_t ay0, int32_t ax1, int32_t ay1);
};

// The pixels the vertices' primitives can cover, a pixel wider on every side than their extremes;
// not valid for no vertices or a position that is not finite.
BatchRect VertexBounds(const BatchVertex* vertices, size_t count);

// The renderer's current batch; touched only by the thread that drives the renderer.
struct DrawBatch {
  GsDrawState state;
  std::vector<BatchVertex> vertices;
  size_t vertexCount = 0;
  std::vector<TexelClamp> clamps;
  size_t clampCount = 0;
  BatchRect bounds;
  BatchRect read;
  bool readWhole = false;
  std::vector<SpriteRecord> sprites;
  std::vector<QuadRecord> quads;
  GsVertex heldTriangle[3];
  uint64_t heldFirst = 0;
  bool held = false;
  GsShuffle pendingShuffle{};
  uint32_t shuffleStep = 0;
  uint32_t shuffleCount = 0;
  bool shufflePending = false;
};

// Room for `needed` entries: twice the old capacity or the need, never below 4096.
template <typename T>
void GrowBatchList(std::vector<T>* list, size_t needed) {
  if (list->size() >= needed) return;
  size_t capacity = list->size() * 2;
  if (capacity < needed) capacity = needed;
  if (capacity < 4096) capacity = 4096;
  list->resize(capacity);
}

bool IsSixteenBit(uint32_t psm);
// fbmsk with the bits the format cannot hold set.
uint32_t EffectiveFrameMask(const GsDrawState& state);
// A frame mask keeping only part of some channel (the test made without logic operations).
bool PartialChannelMask(const GsDrawState& state);

// The fixed-function blend's key bits (bits 0-8 and 15 of the pipeline key) and the shader's share
// of a 16-bit blend (blend_ops bits 17-18), by the renderer-wide flags.
uint32_t BlendKey(const GsDrawState& state, bool noLogicOp, bool dualSource);
uint32_t ShaderShare(const GsDrawState& state, bool dualSource);
// The batch's passes (one or two) over the alpha test's fail mode and depth write.
int PassList(const GsDrawState& state, BatchPass passes[2]);
// Each draw twice (AND then OR) to keep part of a channel, when logic operations exist.
bool LogicOpMasking(const GsDrawState& state, bool noLogicOp);

// Sampler slot of the batch's texture; upscaledTexture is bit 8 of its sampling.
uint32_t SamplerSlot(const GsDrawState& state, bool upscaledTexture);

// Texel rectangle bounded by the wrap modes; false when the draw may read any texel.
bool BoundByWrap(uint32_t mode, uint32_t minimum, uint32_t maximum, uint32_t size, int32_t* start,
                 int32_t* end);

}  // namespace ps2gpu
