// Draws into the batch: which draws end it, the regions a feedback or shader-blend draw reads, and
// the texel clamps that keep upscaled sprites and quads from sampling across their edges.

#include <algorithm>
#include <cmath>

#include "gpu/draw_batch.h"
#include "gpu/pipelines.h"
#include "gpu/vulkan_gs_renderer.h"

namespace ps2gpu {
namespace {

// Normalised coordinate after the perspective divide. A q of 0 divides by 1 instead, which keeps
// infinities and NaNs out of the bounds and clamps.
float U(const GsVertex& v) { return v.s / (v.q == 0 ? 1.0f : v.q); }
float V(const GsVertex& v) { return v.t / (v.q == 0 ? 1.0f : v.q); }

// A feedback draw: its source has the base and width of the frame it writes.
bool SamplesOwnTarget(const GsDrawState& s) {
  return s.textured != 0 && s.textureIsTarget != 0 && s.sourceFbp == s.fbp && s.sourceFbw == s.fbw;
}

// True exactly when PassList returns two passes. The second pass runs over the batch after the
// first, so overlapping draws in one batch would take effect in the wrong order; Draw ends the
// batch for them.
bool AlphaSplit(const GsDrawState& s) {
  if (s.ate == 0 || s.atst == 1) return false;
  if (s.afail == 3) return true;
  return (s.afail == 1 || s.afail == 2) && s.zte != 0 && s.depthWrite != 0;
}

// The tolerance grows with a but never falls below 0.0001: a position of 1000 may be off by 0.1, a
// coordinate within 0 to 1 by 0.0001.
bool Near(float a, float b) { return std::fabs(a - b) <= std::max(std::fabs(a), 1.0f) * 0.0001f; }

// Exact comparison, meant for a vertex sent twice; colour, z and q are not looked at.
bool SameCorner(const GsVertex& a, const GsVertex& b) {
  return a.x == b.x && a.y == b.y && a.s == b.s && a.t == b.t;
}

// Equal z and equal q throughout mark a triangle drawn as flat 2D, the kind that Draw pairs into
// quads.
bool Flat(const GsVertex* v) {
  return v[0].z == v[1].z && v[1].z == v[2].z && v[0].q == v[1].q && v[1].q == v[2].q;
}

// The first and last covered pixel and the texture coordinate's step of one axis of a sprite.
struct SpriteAxis {
  // Change of the coordinate per pixel; 0 for a sprite without extent.
  float step;
  float first;
  float last;
};
// Pixels are sampled at whole positions and the high edge is exclusive: 10 to 20 with coordinates
// 0 to 1 gives step 0.1, first 10, last 19. A sprite from 10.2 to 10.6 covers no whole position,
// and the max keeps last at first, 11.
SpriteAxis AxisOf(float low, float high, float lowCoordinate, float highCoordinate) {
  const float extent = high - low;
  const float step = extent > 0 ? (highCoordinate - lowCoordinate) / extent : 0.0f;
  const float first = std::ceil(low);
  const float last = std::max(std::ceil(high) - 1.0f, first);
  return {step, first, last};
}
float CoordinateAt(float low, float lowCoordinate, float step, float position) {
  return lowCoordinate + (position - low) * step;
}

// The four sides of a sprite's clamp without inset: exact edges, or for a target half a pixel
// beyond its first and last pixels.
TexelClamp ExactSides(const SpriteRecord& r, bool target) {
  if (!target) return {r.leftU, r.topV, r.rightU, r.bottomV};
  // With the half pixel, neighbours meet. A sprite over 10 to 20 with u 0 to 1 ends at position
  // 19.5, u 0.95, and one over 20 to 30 with u 1 to 2 starts at that same value.
  const SpriteAxis u = AxisOf(r.left, r.right, r.leftU, r.rightU);
  const SpriteAxis v = AxisOf(r.top, r.bottom, r.topV, r.bottomV);
  return {CoordinateAt(r.left, r.leftU, u.step, u.first - 0.5f),
          CoordinateAt(r.top, r.topV, v.step, v.first - 0.5f),
          CoordinateAt(r.left, r.leftU, u.step, u.last + 0.5f),
          CoordinateAt(r.top, r.topV, v.step, v.last + 0.5f)};
}

}  // namespace

// A size of 0 in the state becomes 2048, so callers may divide by the results. An untextured draw
// or an unknown key keeps the state's size and counts as not upscaled.
void VulkanGsRenderer::BatchTextureSize(const GsDrawState& state, float* width, float* height,
                                        bool* upscaled) {
  *width = state.textureWidth == 0 ? 2048.0f : static_cast<float>(state.textureWidth);
  *height = state.textureHeight == 0 ? 2048.0f : static_cast<float>(state.textureHeight);
  *upscaled = false;
  if (state.textured == 0) return;
  auto found = textures.find(state.textureKey);
  if (found == textures.end()) return;
  const Texture* t = found->second.get();
  if (t->replacement != 0) {
    auto replacement = replacements.find(t->replacement);
    if (replacement != replacements.end()) {
      const Texture* r = replacement->second.get();
      // Only a replacement with sampling bit 8 changes the size. Once a replacement is found the
      // texture's own bit is not consulted; if the lookup fails, it decides below.
      if ((r->sampling & 0x100) != 0) {
        if (r->width != 0) *width = static_cast<float>(r->width);
        if (r->height != 0) *height = static_cast<float>(r->height);
        *upscaled = true;
      }
      return;
    }
  }
  *upscaled = (t->sampling & 0x100) != 0;
}

void VulkanGsRenderer::DrawRepeat(const GsDrawState& state, const GsVertex* vertices,
                                  uint32_t count) {
  // Through the object's own slot, so that a wrapper's override sees it.
  static_cast<GsRenderer*>(this)->Draw(state, vertices, count);
}

// Adds one draw, ending the current batch first if the draw can't share its state or would read
// what the batch has yet to write. The clamp is worked out before the vertices are appended,
// because SpriteSeam and the quad pairing take batch.vertexCount as the index of the draw's first
// vertex.
void VulkanGsRenderer::Draw(const GsDrawState& state, const GsVertex* vertices, uint32_t count) {
  RunPendingShuffle();
  if (!state.SameBatch(batch.state)) FlushBatch();
  // Fewer than three vertices form no triangle and add nothing, and vertices[0] may not even
  // exist.
  const bool enough = count >= 3;
  const bool feedback = enough && SamplesOwnTarget(state);
  const bool shaderBlend = enough && state.NeedsShaderBlend();
  const bool alphaSplit = enough && AlphaSplit(state);
  // Ordinary draws leave batch.bounds alone. The three tests use fields that SameBatch compares,
  // so a batch doesn't mix these draws with the kinds below, whose bounds must be complete.
  if (!feedback && !shaderBlend && !alphaSplit) {
    batch.state = state;
  } else {
    float minX = vertices[0].x, maxX = minX, minY = vertices[0].y, maxY = minY;
    float texWidth, texHeight;
    bool upscaled;
    BatchTextureSize(state, &texWidth, &texHeight, &upscaled);
    float minU = U(vertices[0]) * texWidth, maxU = minU;
    float minV = V(vertices[0]) * texHeight, maxV = minV;
    for (uint32_t i = 1; i < count; ++i) {
      minX = std::min(minX, vertices[i].x);
      maxX = std::max(maxX, vertices[i].x);
      minY = std::min(minY, vertices[i].y);
      maxY = std::max(maxY, vertices[i].y);
      const float u = U(vertices[i]) * texWidth, v = V(vertices[i]) * texHeight;
      minU = std::min(minU, u);
      maxU = std::max(maxU, u);
      minV = std::min(minV, v);
      maxV = std::max(maxV, v);
    }
    const int32_t x0 = static_cast<int32_t>(std::floor(minX));
    const int32_t y0 = static_cast<int32_t>(std::floor(minY));
    // Exclusive ends: x from 10.25 to 20.5 gives x0 10 and xEnd 21, stored below as the inclusive
    // range 10 to 20.
    const int32_t xEnd = static_cast<int32_t>(std::ceil(maxX));
    const int32_t yEnd = static_cast<int32_t>(std::ceil(maxY));
    // Bilinear filtering reaches half a texel further on each side: u from 10 to 20 reads 9 to 21.
    const float h = state.bilinear != 0 ? 0.5f : 0.0f;
    int32_t u0 = static_cast<int32_t>(std::floor(minU - h));
    int32_t v0 = static_cast<int32_t>(std::floor(minV - h));
    int32_t u1 = static_cast<int32_t>(std::ceil(maxU + h));
    int32_t v1 = static_cast<int32_t>(std::ceil(maxV + h));
    const BatchRect& b = batch.bounds;
    if (b.valid) {
      // A feedback draw must see earlier writes to the texels it samples. Source and frame are the
      // same surface, so its texel rectangle can be held against the batch's pixel rectangle.
      // Bounds of 0 to 9 do not touch a read that starts at 10.
      if (feedback) {
        if (b.x0 < u1 && b.y0 < v1 && b.x1 >= u0 && b.y1 >= v0) FlushBatch();
      } else if (b.x0 < xEnd && b.y0 < yEnd && b.x1 >= x0 && b.y1 >= y0) {
        FlushBatch();
      }
    }
    if (feedback) {
      // Narrows the rectangle to what the wrap modes allow. If either axis can reach any texel,
      // the rectangle is no bound and the whole target counts as read.
      const bool boundU =
          BoundByWrap(state.wms, state.minu, state.maxu, static_cast<uint32_t>(texWidth), &u0, &u1);
      const bool boundV = BoundByWrap(state.wmt, state.minv, state.maxv,
                                      static_cast<uint32_t>(texHeight), &v0, &v1);
      if (!boundU || !boundV) batch.readWhole = true;
      batch.read.Merge(u0, v0, u1, v1);
    } else {
      // Shader blending and split alpha tests read back the pixels they cover.
      batch.read.Merge(x0, y0, xEnd - 1, yEnd - 1);
    }
    batch.state = state;
    // Merged only after the overlap test, or the draw would collide with itself.
    batch.bounds.Merge(x0, y0, xEnd - 1, yEnd - 1);
  }

  TexelClamp clamp = kNoClamp;
  if (enough && state.upscaledSprite != 0) clamp = SpriteSeam(state, vertices, count);

  // Looks for two consecutive flat triangles that share an edge and treats them as one quad, so
  // that the clamp follows the quad's outline rather than each triangle's. Render targets and
  // marked sprites are left out.
  if (scale_ >= 2 && state.textured != 0 && state.upscaledSprite == 0 && count == 3 &&
      state.textureIsTarget == 0 && Flat(vertices)) {
    int matched = 0;
    int unmatched = -1;
    if (batch.held) {
      for (int i = 0; i < 3; ++i) {
        bool found = false;
        for (const GsVertex& h : batch.heldTriangle) found = found || SameCorner(vertices[i], h);
        if (found) {
          ++matched;
        } else {
          unmatched = i;
        }
      }
    }
    // Exactly two shared corners make a quad, and the one left over is its fourth corner. Three
    // matches mean the same triangle again, which becomes the held one instead.
    if (batch.held && matched == 2) {
      QuadRecord quad;
      std::copy(batch.heldTriangle, batch.heldTriangle + 3, quad.held);
      quad.extra = vertices[unmatched];
      quad.heldFirst = batch.heldFirst;
      quad.newFirst = batch.vertexCount;
      clamp = SnapQuadClamp(&quad, state);
      // The held triangle is already in the batch with no clamp, so its three entries are
      // overwritten now that the quad is known.
      for (uint64_t i = quad.heldFirst; i < quad.heldFirst + 3 && i < batch.clampCount; ++i) {
        batch.clamps[i] = clamp;
      }
      batch.quads.push_back(quad);
      // A triangle belongs to one quad at most; the next one starts a new pair.
      batch.held = false;
    } else {
      std::copy(vertices, vertices + 3, batch.heldTriangle);
      batch.heldFirst = batch.vertexCount;
      batch.held = true;
    }
  } else {
    // Any other draw in between breaks the pair.
    batch.held = false;
  }
  AppendTriangles(state, vertices, count, clamp);
}

// Returns the new sprite's clamp, inset so that filtering can't pick up texels beyond its edges.
// Where it continues an earlier sprite in both position and texture, the touching sides of both
// are moved back to the exact edge, since insets there would show as a seam.
TexelClamp VulkanGsRenderer::SpriteSeam(const GsDrawState& state, const GsVertex* vertices,
                                        uint32_t count) {
  SpriteRecord r;
  r.left = r.right = vertices[0].x;
  r.top = r.bottom = vertices[0].y;
  r.leftU = r.rightU = U(vertices[0]);
  r.topV = r.bottomV = V(vertices[0]);
  for (uint32_t i = 1; i < count; ++i) {
    const GsVertex& v = vertices[i];
    // Left and right follow the screen position, so leftU is greater than rightU for a mirrored
    // sprite.
    if (v.x <= r.left) r.left = v.x, r.leftU = U(v);
    if (v.x >= r.right) r.right = v.x, r.rightU = U(v);
    if (v.y <= r.top) r.top = v.y, r.topV = V(v);
    if (v.y >= r.bottom) r.bottom = v.y, r.bottomV = V(v);
  }
  r.first = batch.vertexCount;
  const bool target = state.textureIsTarget != 0;
  TexelClamp clamp;
  if (!target) {
    float width, height;
    bool upscaled;
    BatchTextureSize(state, &width, &height, &upscaled);
    const float inset = (state.bilinear != 0 || upscaled) ? 0.5f : 0.01f;
    // Never more than half the span, so the two sides can't cross. A sprite one texel wide has
    // both sides meet at the texel's centre.
    const float insetU = std::min(inset / width, std::fabs(r.rightU - r.leftU) / 2);
    const float insetV = std::min(inset / height, std::fabs(r.bottomV - r.topV) / 2);
    // Keeps the inset pointing inward for mirrored sprites: with u from 1 to 0 the sides become 1
    // - inset and 0 + inset.
    const float signU = r.rightU >= r.leftU ? 1.0f : -1.0f;
    const float signV = r.bottomV >= r.topV ? 1.0f : -1.0f;
    clamp = {r.leftU + signU * insetU, r.topV + signV * insetV, r.rightU - signU * insetU,
             r.bottomV - signV * insetV};
  } else {
    // A target is clamped to the coordinates of the first and last covered pixels: 10 to 20 with u
    // 0 to 1 gives 0 to 0.9.
    const SpriteAxis u = AxisOf(r.left, r.right, r.leftU, r.rightU);
    const SpriteAxis v = AxisOf(r.top, r.bottom, r.topV, r.bottomV);
    clamp = {CoordinateAt(r.left, r.leftU, u.step, u.first),
             CoordinateAt(r.top, r.topV, v.step, v.first),
             CoordinateAt(r.left, r.leftU, u.step, u.last),
             CoordinateAt(r.top, r.topV, v.step, v.last)};
  }
  const TexelClamp exact = ExactSides(r, target);
  size_t examined = 0;
  // Newest first, since neighbours tend to be drawn close together; the limit of 256 bounds the
  // cost per sprite.
  for (auto it = batch.sprites.rbegin(); it != batch.sprites.rend() && examined < 256;
       ++it, ++examined) {
    const SpriteRecord& e = *it;
    // Starts from the clamp in force, so a side already opened for another neighbour stays open.
    TexelClamp earlier = e.first < batch.clampCount ? batch.clamps[e.first] : kNoClamp;
    const TexelClamp earlierExact = ExactSides(e, target);
    bool changed = false;
    // Same row: the sprites must touch on screen and also carry on in the texture. 0 to 16 with u
    // 0 to 0.5 beside 16 to 32 with u 0.5 to 1 qualifies; a neighbour showing another tile keeps
    // its inset.
    if (Near(e.top, r.top) && Near(e.bottom, r.bottom) && Near(e.topV, r.topV) &&
        Near(e.bottomV, r.bottomV)) {
      if (Near(e.right, r.left) && Near(e.rightU, r.leftU)) {
        clamp.u0 = exact.u0;
        earlier.u1 = earlierExact.u1;
        changed = true;
      } else if (Near(e.left, r.right) && Near(e.leftU, r.rightU)) {
        clamp.u1 = exact.u1;
        earlier.u0 = earlierExact.u0;
        changed = true;
      }
    }
    // The same test for sprites stacked in one column.
    if (Near(e.left, r.left) && Near(e.right, r.right) && Near(e.leftU, r.leftU) &&
        Near(e.rightU, r.rightU)) {
      if (Near(e.bottom, r.top) && Near(e.bottomV, r.topV)) {
        clamp.v0 = exact.v0;
        earlier.v1 = earlierExact.v1;
        changed = true;
      } else if (Near(e.top, r.bottom) && Near(e.topV, r.bottomV)) {
        clamp.v1 = exact.v1;
        earlier.v0 = earlierExact.v0;
        changed = true;
      }
    }
    if (changed) {
      // Rewrites the two triangles, six vertices, of the earlier sprite.
      for (uint64_t i = e.first; i < e.first + 6 && i < batch.clampCount; ++i) {
        batch.clamps[i] = earlier;
      }
    }
  }
  // Added after the search, so the sprite is never compared with itself.
  batch.sprites.push_back(r);
  return clamp;
}

// Fills the quad's coordinate range and clamp. Sides along an edge shared with an earlier quad
// stay exact, the others are inset. The caller adds the quad to batch.quads afterwards, so the
// search doesn't meet it.
TexelClamp VulkanGsRenderer::SnapQuadClamp(QuadRecord* quad, const GsDrawState& state) {
  float width, height;
  bool upscaled;
  BatchTextureSize(state, &width, &height, &upscaled);
  const float inset = (state.bilinear != 0 || upscaled) ? 0.5f : 0.01f;
  const GsVertex corners[4] = {quad->held[0], quad->held[1], quad->held[2], quad->extra};
  quad->minU = quad->maxU = U(corners[0]);
  quad->minV = quad->maxV = V(corners[0]);
  for (const GsVertex& c : corners) {
    quad->minU = std::min(quad->minU, U(c));
    quad->maxU = std::max(quad->maxU, U(c));
    quad->minV = std::min(quad->minV, V(c));
    quad->maxV = std::max(quad->maxV, V(c));
  }
  // Sides: 0 min u, 1 max u, 2 min v, 3 max v.
  bool shared[4] = {};
  const auto side = [](const QuadRecord& q, int i) {
    return i == 0 ? q.minU : i == 1 ? q.maxU : i == 2 ? q.minV : q.maxV;
  };
  size_t examined = 0;
  for (auto it = batch.quads.rbegin(); it != batch.quads.rend() && examined < 256;
       ++it, ++examined) {
    QuadRecord& e = *it;
    const GsVertex earlierCorners[4] = {e.held[0], e.held[1], e.held[2], e.extra};
    const GsVertex* common[2];
    int found = 0;
    // Collects up to two corners present in both quads; the break counts each new corner once.
    // Fewer than two means no common edge.
    for (const GsVertex& c : corners) {
      for (const GsVertex& d : earlierCorners) {
        if (found < 2 && SameCorner(c, d)) {
          common[found++] = &c;
          break;
        }
      }
    }
    if (found < 2) continue;
    bool changed = false;
    for (int i = 0; i < 4; ++i) {
      const float value = side(*quad, i);
      const auto coordinate = [&](const GsVertex& v) { return i < 2 ? U(v) : V(v); };
      // The edge lies on this side only if both common corners have the side's coordinate.
      if (std::fabs(coordinate(*common[0]) - value) > 1e-6f ||
          std::fabs(coordinate(*common[1]) - value) > 1e-6f) {
        continue;
      }
      shared[i] = true;
      // Only the earlier quad's sides on the same axis: a v side that happens to hold the
      // shared u value is no seam.
      for (int j = i < 2 ? 0 : 2; j < (i < 2 ? 2 : 4); ++j) {
        if (std::fabs(side(e, j) - value) > 1e-6f) continue;
        float* clampSide = j == 0   ? &e.clamp.u0
                           : j == 1 ? &e.clamp.u1
                           : j == 2 ? &e.clamp.v0
                                    : &e.clamp.v1;
        *clampSide = side(e, j);
        changed = true;
      }
    }
    if (changed) {
      // Updates both triangles of the earlier quad, each from its own first vertex.
      for (const uint64_t first : {e.heldFirst, e.newFirst}) {
        for (uint64_t k = first; k < first + 3 && k < batch.clampCount; ++k) {
          batch.clamps[k] = e.clamp;
        }
      }
    }
  }
  // The midpoint stops an inset from passing the centre. With u 0 to 0.25, width 64 and inset 0.5,
  // the sides become about 0.0078 and 0.2422; a range narrower than a texel collapses to its
  // middle.
  const float midU = (quad->minU + quad->maxU) / 2, midV = (quad->minV + quad->maxV) / 2;
  TexelClamp clamp{quad->minU, quad->minV, quad->maxU, quad->maxV};
  if (!shared[0]) clamp.u0 = std::min(midU, quad->minU + inset / width);
  if (!shared[1]) clamp.u1 = std::max(midU, quad->maxU - inset / width);
  if (!shared[2]) clamp.v0 = std::min(midV, quad->minV + inset / height);
  if (!shared[3]) clamp.v1 = std::max(midV, quad->maxV - inset / height);
  // Kept with the quad, because a later neighbour may still open one of its sides.
  quad->clamp = clamp;
  return clamp;
}

void VulkanGsRenderer::AppendTriangles(const GsDrawState& state, const GsVertex* vertices,
                                       uint32_t count, const TexelClamp& clamp) {
  // Drops an incomplete last triangle: 5 vertices become 3.
  const size_t n = count / 3 * 3;
  // Clamps are gathered only once a draw needs them, but from then on each vertex must have an
  // entry, because the list runs parallel to the vertices.
  const bool wantClamps =
      batch.clampCount != 0 || (scale_ >= 2 && state.textured != 0 &&
                                !(state.textureIsTarget != 0 && state.upscaledSprite == 0));
  if (wantClamps) {
    GrowBatchList(&batch.clamps, batch.vertexCount + n);
    // Gives vertices added before the first clamp the neutral one: after 6 without clamps, a
    // clamped triangle fills entries 0 to 5 with kNoClamp and 6 to 8 with its own.
    std::fill(batch.clamps.begin() + static_cast<ptrdiff_t>(batch.clampCount),
              batch.clamps.begin() + static_cast<ptrdiff_t>(batch.vertexCount), kNoClamp);
    std::fill(batch.clamps.begin() + static_cast<ptrdiff_t>(batch.vertexCount),
              batch.clamps.begin() + static_cast<ptrdiff_t>(batch.vertexCount + n), clamp);
    batch.clampCount = batch.vertexCount + n;
  }
  GrowBatchList(&batch.vertices, batch.vertexCount + n);
  // Taken after the growth, which may move the storage. The vector's size is only capacity;
  // vertexCount says how much is in use.
  BatchVertex* out = batch.vertices.data() + batch.vertexCount;
  for (size_t i = 0; i < n; ++i) {
    const GsVertex& v = vertices[i];
    // Without gouraud the triangle's third vertex colours all of it: i 4 takes vertex 4 / 3 * 3 +
    // 2 = 5. Depth and fog remain per vertex.
    const GsVertex& colour = state.gouraud != 0 ? v : vertices[i / 3 * 3 + 2];
    out[i].x = v.x;
    out[i].y = v.y;
    out[i].r = colour.r;
    out[i].g = colour.g;
    out[i].b = colour.b;
    out[i].a = colour.a;
    out[i].s = v.s;
    out[i].t = v.t;
    out[i].q = v.q;
    out[i].z = v.z;
    out[i].fog = v.fog;
  }
  batch.vertexCount += n;
}

// Draws consecutive primitives of one state with as few appends as possible, leaving to Draw those
// that need a look at each primitive.
void VulkanGsRenderer::DrawRun(const GsDrawState& state, const GsVertex* vertices,
                               uint32_t perPrimitive, uint32_t primitives) {
  RunPendingShuffle();
  // These cases need Draw's overlap tests or SpriteSeam for each primitive. Sizes that aren't a
  // multiple of 3 must also go singly, since appended together their leftover vertices would shift
  // into the next triangles.
  const bool oneByOne = perPrimitive < 3 || perPrimitive % 3 != 0 || SamplesOwnTarget(state) ||
                        state.NeedsShaderBlend() || AlphaSplit(state) || state.upscaledSprite != 0;
  if (oneByOne) {
    for (uint32_t i = 0; i < primitives; ++i) {
      // Widened to 64 bits so that the product can't wrap.
      Draw(state, vertices + uint64_t{i} * perPrimitive, perPrimitive);
    }
    return;
  }
  // Draw's path for ordinary states, applied to a whole stretch; the bounds need no update because
  // the draws that use them were handled above.
  const auto appendAll = [&](const GsVertex* first, uint64_t count) {
    if (!state.SameBatch(batch.state)) FlushBatch();
    batch.state = state;
    batch.held = false;
    AppendTriangles(state, first, static_cast<uint32_t>(count), kNoClamp);
  };
  // Draw would pair no triangles here either, so the whole run can go in at once.
  if (state.textured == 0 || scale_ < 2 || perPrimitive != 3 || state.textureIsTarget != 0) {
    appendAll(vertices, uint64_t{perPrimitive} * primitives);
    return;
  }
  uint32_t i = 0;
  while (i < primitives) {
    const GsVertex* triangle = vertices + uint64_t{i} * 3;
    // Flat triangles may form quads, so they pass through Draw one at a time; each stretch of
    // others is appended together. Flat, flat, three others, flat makes two Draw calls, one append
    // of 9 vertices and another Draw.
    if (Flat(triangle)) {
      Draw(state, triangle, 3);
      ++i;
      continue;
    }
    uint32_t end = i + 1;
    while (end < primitives && !Flat(vertices + uint64_t{end} * 3)) ++end;
    appendAll(triangle, uint64_t{end - i} * 3);
    i = end;
  }
}

}  // namespace ps2gpu
