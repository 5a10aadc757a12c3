/*
 * Runs image effects on small render targets and checks the result by three routes: the list of
 * compute dispatches, the pixels read back, and the caches of images and descriptor sets. A test
 * writes a target and, where needed, a depth buffer, builds an effect record, hands it to the
 * renderer and then reads the trace or the picture. The trace is a vector owned by the fixture and
 * filled by the renderer through a pointer, so it has to be attached before an effect runs and
 * detached before the vector goes. Later tests derive from a second fixture that compares pixels
 * with a model computed on the CPU.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "gpu/depth_encoding.h"
#include "gpu/effect_pass.h"
#include "gpu/gpu_profile.h"
#include "gpu/threaded_renderer.h"
#include "tests/gpu/draw_fixture.h"

namespace {

using ps2gpu::EffectDispatch;
using ps2gpu::GsEffect;

// Targets in these tests sit at 0x40 unless a test overwrites word 2 of the record.
constexpr uint32_t kFbp = 0x40;
constexpr uint32_t kDepthBase = 0x100;

// Half open: x1 and y1 are the first column and row outside, so {8, 4, 40, 20} covers 32 x 16
// pixels.
struct Rect {
  int32_t x0, y0, x1, y1;
};

// Packs an effect record word by word. Without `depth` word 5 is 0, though the depth base is still
// filled in. Negative coordinates travel as two's complement, so -5 is stored as 0xFFFFFFFB.
GsEffect Effect(uint32_t id, uint32_t fbw, Rect r, std::vector<std::pair<int, float>> p = {},
                bool depth = false, uint32_t width = 0, uint32_t height = 0) {
  GsEffect e{};
  e.words[0] = id;
  e.words[1] = id >> 8;
  e.words[2] = kFbp;
  e.words[3] = fbw;
  e.words[4] = 0;
  e.words[5] = depth ? 1 : 0;
  e.words[6] = kDepthBase;
  e.words[7] = width;
  e.words[8] = height;
  e.words[9] = static_cast<uint32_t>(r.x0);
  e.words[10] = static_cast<uint32_t>(r.y0);
  e.words[11] = static_cast<uint32_t>(r.x1);
  e.words[12] = static_cast<uint32_t>(r.y1);
  // Parameters start at word 13, so index 17 lands in word 30. The bits of the float are copied; a
  // plain assignment to the integer word would turn 0.5 into 0.
  for (auto [index, value] : p) std::memcpy(&e.words[13 + index], &value, 4);
  return e;
}

// Channel 0 is the low byte and channel 3 the alpha: channel 1 of 0x80402010 is 0x20.
uint32_t Channel(uint32_t pixel, int c) { return (pixel >> (8 * c)) & 0xFF; }

// Even colour values with alpha varying, so that halving is exact.
std::vector<uint32_t> Pattern(uint32_t width, uint32_t height) {
  std::vector<uint32_t> pixels(uint64_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The mask cuts to a byte and clears bit 0 in one step: x = 19 gives 266, or 0x10A, which
      // becomes 0x0A.
      const uint32_t r = (x * 14) & 0xFE, g = (y * 22) & 0xFE, b = ((x + y) * 6) & 0xFE;
      const uint32_t a = (x * 3 + y * 5) & 0xFF;
      pixels[uint64_t{y} * width + x] = r | g << 8 | b << 16 | a << 24;
    }
  }
  return pixels;
}

class EffectPassTest : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    ASSERT_TRUE(renderer_->HasEffects());
    renderer_->effects.trace = &trace_;
  }
  // The threaded test gives the renderer away, which leaves the pointer null here. In the other
  // tests the trace is detached first, so nothing in the base teardown can write through it.
  void TearDown() override {
    if (renderer_ != nullptr) renderer_->effects.trace = nullptr;
    DrawFixture::TearDown();
  }

  // A target at kFbp filled with the pattern (at scale 1, or the top-left corner when scaled).
  std::vector<uint32_t> MakeTarget(uint32_t width, uint32_t height) {
    // Returns the unscaled pattern, which serves as the expected input at scale 1. The buffer
    // width is counted in units of 64 pixels, rounded up: 48 gives 1, 96 gives 2 and 640 gives 10.
    std::vector<uint32_t> pixels = Pattern(width, height);
    renderer_->WriteTarget(kFbp, (width + 63) / 64, 0, pixels.data(), width, height);
    return pixels;
  }
  void MakeDepth(uint32_t width, uint32_t height, const std::vector<uint32_t>& z) {
    renderer_->WriteDepth(kDepthBase, width, height, z.data());
  }
  // Reads the image at its scaled size, so a 640-wide target at scale 2 comes back with rows of
  // 1280 pixels. A failed read is reported with EXPECT, since ASSERT cannot be used in a function
  // that returns a value.
  std::vector<uint32_t> ReadFull(uint32_t fbw) {
    std::vector<uint32_t> out;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(renderer_->ReadTargetFull(kFbp, fbw, 0, &out, &w, &h));
    return out;
  }
  void Apply(const GsEffect& effect) { renderer_->ApplyEffect(&effect); }
  std::vector<uint32_t> Pipelines() const {
    std::vector<uint32_t> list;
    for (const EffectDispatch& d : trace_) list.push_back(d.pipeline);
    return list;
  }

  // The renderer's effects hold a pointer to this vector. Tests clear it before an effect whose
  // dispatches they want to look at alone.
  std::vector<EffectDispatch> trace_;
};

TEST_F(EffectPassTest, TintHalvesTheRectangleExactlyAndKeepsAlpha) {
  struct Case {
    uint32_t scale;
    Rect rect;
    // The rectangle times the scale, then cut to the image: {600, 10, 2000, 20} at scale 2 gives
    // 1200 to 1280 and 20 to 32, because the image is 1280 wide and 32 high.
    Rect scaledInside;  // the pixels of the scaled image that must be halved
  };
  // At scale 2 the 640-wide target is scaled; only its top-left 640 x 16 holds the pattern.
  const Case cases[] = {
      {1, {8, 4, 40, 20}, {8, 4, 40, 20}},
      {1, {-5, 30, 100, 100}, {0, 30, 64, 32}},  // cut to the target on every side
      {2, {8, 2, 300, 7}, {16, 4, 600, 14}},
      {2, {600, 10, 2000, 20}, {1200, 20, 1280, 32}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " rect " << c.rect.x0 << ","
                                    << c.rect.y0 << "-" << c.rect.x1 << "," << c.rect.y1);
    // Set before the target is written, so that the target is made at this scale.
    renderer_->SetScale(c.scale);
    const uint32_t width = c.scale == 1 ? 64 : 640, height = c.scale == 1 ? 32 : 16;
    const uint32_t fbw = (width + 63) / 64;
    MakeTarget(width, height);
    // The picture is read back before the effect as well, because at scale 2 the unscaled pattern
    // cannot be compared with the scaled image pixel by pixel.
    const std::vector<uint32_t> before = ReadFull(fbw);
    Apply(Effect(240, fbw, c.rect, {{0, 0.5f}, {1, 0.5f}, {2, 0.5f}}));
    const std::vector<uint32_t> after = ReadFull(fbw);
    ASSERT_EQ(before.size(), after.size());
    const uint32_t scaledWidth = width * c.scale;
    for (size_t i = 0; i < after.size(); ++i) {
      // Signed, because the rectangle's fields are signed and the comparisons below must not mix
      // the two.
      const int32_t x = static_cast<int32_t>(i % scaledWidth),
                    y = static_cast<int32_t>(i / scaledWidth);
      const bool inside = x >= c.scaledInside.x0 && x < c.scaledInside.x1 &&
                          y >= c.scaledInside.y0 && y < c.scaledInside.y1;
      uint32_t expected = before[i];
      if (inside) {
        // The factor 0.5 on an even byte leaves no rounding, so equality can be exact: 0x0320100E
        // becomes 0x03100807, with the alpha byte 0x03 untouched.
        expected = (Channel(before[i], 0) / 2) | (Channel(before[i], 1) / 2) << 8 |
                   (Channel(before[i], 2) / 2) << 16 | (before[i] & 0xFF000000u);
      }
      ASSERT_EQ(after[i], expected) << "at " << x << "," << y;
    }
    renderer_->SetScale(1);
  }
}

// Every effect at scales 1 and 2 over a 320 x 224 rectangle (640 x 448 scaled), with a depth
// buffer: the passes, their sizes and the last word of `size` follow the pass lists.
TEST_F(EffectPassTest, EveryEffectRunsItsPassesAtBothScales) {
  for (uint32_t s : {1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "scale " << s);
    renderer_->SetScale(s);
    MakeTarget(640, 448);
    MakeDepth(640, 448, std::vector<uint32_t>(640 * 448, 0x40000000));
    // 320 x 224 inside a 640 x 448 target, away from its edges, so nothing is cut and the pass
    // sizes follow from the rectangle alone.
    const Rect rect{16, 8, 336, 232};
    const uint32_t w = 320 * s, h = 224 * s;
    // Looks the pyramid up by the scaled rectangle's size, width in the high half of the key. It
    // is a lambda because the entry exists only after an effect has made it; `at` throws when the
    // key is absent.
    const auto pyramid = [&]() -> const ps2gpu::EffectPyramid& {
      return renderer_->effects.pyramids().at((uint64_t{w} << 32) | h);
    };
    struct Pass {
      uint32_t pipeline, width, height, last;
    };
    // Applies one effect and returns its dispatches in order. The trace is cleared first and left
    // filled afterwards, so a caller can still look at the parameters of the effect it has just
    // run.
    const auto run = [&](uint32_t id, std::vector<std::pair<int, float>> p) {
      trace_.clear();
      Apply(Effect(id, 10, rect, std::move(p), true, 640, 448));
      std::vector<Pass> passes;
      for (const EffectDispatch& d : trace_) {
        EXPECT_EQ(d.params.rect[0], 16 * s);
        EXPECT_EQ(d.params.rect[1], 8 * s);
        EXPECT_EQ(d.params.rect[2], 336 * s);
        EXPECT_EQ(d.params.rect[3], 232 * s);
        // The counter is read after the effect, so the passes must carry the value already raised
        // by it, not the one from before.
        EXPECT_EQ(d.params.size[2], renderer_->effects.effect_counter());
        // The dispatch size is given in pixels, the same numbers as in the parameters, and not in
        // workgroups.
        EXPECT_EQ(d.width, d.params.size[0]);
        EXPECT_EQ(d.height, d.params.size[1]);
        passes.push_back({d.pipeline, d.width, d.height, d.params.size[3]});
      }
      return passes;
    };
    const auto expect = [](const std::vector<Pass>& got, const std::vector<Pass>& want) {
      // Ends this lambda when the lengths differ, which keeps `want[i]` below inside its vector.
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].pipeline, want[i].pipeline);
        EXPECT_EQ(got[i].width, want[i].width);
        EXPECT_EQ(got[i].height, want[i].height);
        EXPECT_EQ(got[i].last, want[i].last);
      }
    };

    {
      SCOPED_TRACE("occlusion");
      const std::vector<Pass> got = run(1, {{0, 4.0f}, {1, 0.01f}, {2, 1.0f}});
      const uint32_t rw = w / 2, rh = h / 2;
      // Four passes run at half size and the last at full size. The last word is 2 at both scales
      // here, where bloom or motion carry the scale: at scale 1 the sizes are 160 x 112 and then
      // 320 x 224.
      expect(got, {{15, rw, rh, 2}, {1, rw, rh, 2}, {2, rw, rh, 2}, {3, rw, rh, 2}, {4, w, h, 2}});
    }
    {
      SCOPED_TRACE("motion");
      expect(run(2, {{0, 3.0f}, {1, 1.0f}}), {{5, w, h, s}, {6, w, h, s}});
    }
    {
      SCOPED_TRACE("bloom");
      const std::vector<Pass> got = run(3, {{0, 0.5f}, {1, 0.1f}, {4, 0.5f}, {17, 0.5f}});
      const auto& levels = pyramid().levelsA;
      // 320 x 224 halves to 160 x 112, 80 x 56, 40 x 28, 20 x 14 and 10 x 7, which makes five
      // levels; 640 x 448 has one more in front.
      ASSERT_EQ(levels.size(), s == 1 ? 5u : 6u);
      std::vector<Pass> want;
      for (const auto& level : levels) want.push_back({7, level.width, level.height, s});
      // The way up starts one below the smallest level, because that one is the source of the
      // first upsample. With five levels the body sees 3, 2, 1, 0, so the whole effect takes 5 + 4
      // + 2 = 11 dispatches.
      for (size_t idx = levels.size() - 1; idx-- > 0;) {
        want.push_back({8, levels[idx].width, levels[idx].height, s});
      }
      want.push_back({9, w, h, s});
      want.push_back({6, w, h, s});
      expect(got, want);
      // The first downsample reads the target, the upsamples are marked.
      EXPECT_EQ(trace_[0].params.p[10], 1.0f);
      EXPECT_EQ(trace_[1].params.p[10], 0.0f);
      // The downsamples fill the trace from 0 to one less than the level count, so this index is
      // the first upsample.
      EXPECT_EQ(trace_[levels.size()].params.p[11], 1.0f);
    }
    {
      SCOPED_TRACE("sharpen");
      expect(run(4, {{17, 1.0f}}), {{10, w, h, s}, {6, w, h, s}});
      // Tone without sharpening works in place and needs no second pass to copy a result back.
      expect(run(4, {{19, 1.0f}, {20, 1.0f}}), {{10, w, h, s}});
    }
    {
      SCOPED_TRACE("history");
      expect(run(5, {}), {{11, w, h, s}});
      // The history has the size of the whole scaled target, not of the rectangle.
      EXPECT_EQ(renderer_->effects.history().width, 640 * s);
      EXPECT_EQ(renderer_->effects.history().height, 448 * s);
    }
    {
      SCOPED_TRACE("depth of field");
      expect(run(6, {{0, 0.25f}, {1, 0.5f}, {2, 3.0f}}), {{12, w, h, s}, {6, w, h, s}});
    }
    {
      SCOPED_TRACE("reflections");
      const uint32_t counter = renderer_->effects.effect_counter();
      const std::vector<Pass> reduced = run(7, {{0, 16.0f}, {1, 0.2f}});
      expect(reduced, {{13, w / 2, h / 2, 2}, {14, w, h, 2}});
      // The slot is a float but holds an integer's bits, so it is read with a bit cast; a numeric
      // conversion would not give the scale back.
      EXPECT_EQ(std::bit_cast<uint32_t>(trace_[0].params.p[15]), s);
      EXPECT_EQ(renderer_->effects.effect_counter(), counter) << "effect 7 leaves the counter";
      // With parameter 16 set the first pass runs at full size as well, and the last word drops
      // from 2 to 1.
      expect(run(7, {{16, 1.0f}}), {{13, w, h, 1}, {14, w, h, 1}});
    }
    {
      SCOPED_TRACE("tint");
      // A tint by 1 still dispatches, while an unknown id, as in the next line, gives an empty
      // list.
      expect(run(240, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}), {{0, w, h, s}});
      expect(run(99, {}), {});
    }
    // The recorded work is submitted and waited for before the scale changes under it.
    ASSERT_TRUE(gpu_->Finish("other"));
    renderer_->SetScale(1);
  }
}

// Sharpening off makes no pyramid; effects that need a depth buffer dispatch nothing without
// one; empty rectangles dispatch nothing; all of them still count, except effect 7.
TEST_F(EffectPassTest, WhatDispatchesNothing) {
  MakeTarget(64, 32);
  struct Case {
    const char* what;
    GsEffect effect;
    // Whether the effect counter rises although nothing is dispatched.
    bool counts;
  };
  // No depth buffer is written in this test. The motion case sets the depth flag and names a base
  // where the renderer finds nothing, while the others leave the flag at 0.
  const Case cases[] = {
      {"occlusion without depth", Effect(1, 1, {0, 0, 64, 32}), true},
      {"motion, its depth buffer missing", Effect(2, 1, {0, 0, 64, 32}, {}, true, 64, 32), true},
      {"history without depth", Effect(5, 1, {0, 0, 64, 32}), true},
      {"depth of field without depth", Effect(6, 1, {0, 0, 64, 32}), true},
      {"reflections without depth", Effect(7, 1, {0, 0, 64, 32}), false},
      {"x1 at x0", Effect(240, 1, {10, 0, 10, 32}), true},
      {"x1 below 0", Effect(240, 1, {-8, 0, -1, 32}), true},
      {"wholly below the target", Effect(240, 1, {0, 40, 64, 60}), true},
      {"reflections, empty", Effect(7, 1, {0, 0, 0, 0}), false},
      {"bloom over 7 x 7: no levels", Effect(3, 1, {0, 0, 7, 7}, {{17, 1.0f}}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trace_.clear();
    const uint32_t counter = renderer_->effects.effect_counter();
    const uint64_t applied = renderer_->effects_applied;
    const uint64_t barriers = ps2gpu::Counters.barriers.load();
    renderer_->ApplyEffect(&c.effect);
    EXPECT_TRUE(trace_.empty());
    EXPECT_EQ(renderer_->effects.effect_counter(), counter + (c.counts ? 1 : 0));
    // This count rises for effect 7 too, unlike the effect counter: it follows records that found
    // their target, whatever they went on to do.
    EXPECT_EQ(renderer_->effects_applied, applied + 1);
    EXPECT_GE(ps2gpu::Counters.barriers.load(), barriers + 1) << "the closing barrier";
  }
  trace_.clear();
  // Taken just before the effect, so that pyramids made by the cases above do not matter.
  const size_t pyramids = renderer_->effects.pyramids().size();
  Apply(Effect(4, 1, {0, 0, 64, 32}, {{19, 1.0f}}));
  EXPECT_EQ(Pipelines(), std::vector<uint32_t>{10});
  EXPECT_EQ(renderer_->effects.pyramids().size(), pyramids) << "sharpening off makes none";

  // A target the renderer does not hold: nothing at all.
  const uint32_t counter = renderer_->effects.effect_counter();
  const uint64_t applied = renderer_->effects_applied;
  GsEffect elsewhere = Effect(240, 1, {0, 0, 64, 32});
  // Nothing was written at 0x80, so the record finds no target and both counts stay as they are.
  elsewhere.words[2] = 0x80;
  renderer_->ApplyEffect(&elsewhere);
  EXPECT_EQ(renderer_->effects.effect_counter(), counter);
  EXPECT_EQ(renderer_->effects_applied, applied);
  ASSERT_TRUE(gpu_->Finish("other"));
}

// In these rows a level is added while the size before it is at least 8 on both sides, and halves
// are rounded up: 8 x 9 gives 4 x 5 and stops, 7 x 7 gives none. The reduced images follow
// `factor` instead: 2560 x 16 with factor 3 gives 854 x 6, while its first level is still 1280 x
// 8.
TEST_F(EffectPassTest, PyramidSizes) {
  struct Case {
    uint32_t width, height, factor, reducedWidth, reducedHeight;
    std::vector<std::pair<uint32_t, uint32_t>> levels;
  };
  const Case cases[] = {
      {640, 448, 2, 320, 224, {{320, 224}, {160, 112}, {80, 56}, {40, 28}, {20, 14}, {10, 7}}},
      {64, 64, 2, 32, 32, {{32, 32}, {16, 16}, {8, 8}, {4, 4}}},
      {7, 7, 2, 4, 4, {}},
      {8, 9, 2, 4, 5, {{4, 5}}},
      {2560, 16, 3, 854, 6, {{1280, 8}, {640, 4}}},
      {2559, 31, 2, 1280, 16, {{1280, 16}, {640, 8}, {320, 4}}},
  };
  const VkCommandBuffer commands = gpu_->OpenCommands();
  ASSERT_NE(commands, VK_NULL_HANDLE);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const ps2gpu::EffectPyramid* p = renderer_->effects.PyramidFor(commands, c.width, c.height);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->full.width, c.width);
    EXPECT_EQ(p->full.height, c.height);
    EXPECT_EQ(p->factor, c.factor);
    for (const ps2gpu::EffectImage* r : {&p->reducedA, &p->reducedB}) {
      EXPECT_EQ(r->width, c.reducedWidth);
      EXPECT_EQ(r->height, c.reducedHeight);
      EXPECT_NE(r->view, VK_NULL_HANDLE);
    }
    ASSERT_EQ(p->levelsA.size(), c.levels.size());
    ASSERT_EQ(p->levelsB.size(), c.levels.size());
    for (size_t i = 0; i < c.levels.size(); ++i) {
      for (const auto* levels : {&p->levelsA, &p->levelsB}) {
        EXPECT_EQ((*levels)[i].width, c.levels[i].first) << "level " << i + 1;
        EXPECT_EQ((*levels)[i].height, c.levels[i].second) << "level " << i + 1;
      }
    }
    // Asking again for the same size must return the same object, not an equal copy.
    EXPECT_EQ(renderer_->effects.PyramidFor(commands, c.width, c.height), p) << "cached";
  }
  ASSERT_TRUE(gpu_->Finish("other"));
}

// A steady effect allocates its sets once; a destroyed target's sets go with its view; a scale
// change drops everything.
TEST_F(EffectPassTest, SetsAreCachedAndForgotten) {
  MakeTarget(64, 32);
  renderer_->WriteTarget(0x80, 1, 0, Pattern(64, 32).data(), 64, 32);
  const GsEffect dof = Effect(6, 1, {0, 0, 64, 32}, {{2, 2.0f}}, true, 64, 32);
  MakeDepth(64, 32, std::vector<uint32_t>(64 * 32, 0));
  renderer_->ApplyEffect(&dof);
  const size_t sets = renderer_->effects.cached_sets();
  // One set for each of the two passes of depth of field.
  EXPECT_EQ(sets, 2u);
  ASSERT_TRUE(gpu_->Finish("other"));
  for (int frame = 0; frame < 3; ++frame) {
    renderer_->ApplyEffect(&dof);
    renderer_->EndFrame();
  }
  EXPECT_EQ(renderer_->effects.cached_sets(), sets);
  EXPECT_EQ(renderer_->effects.pyramids().size(), 1u);

  GsEffect other = Effect(240, 1, {0, 0, 64, 32}, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}});
  other.words[2] = 0x80;
  renderer_->ApplyEffect(&other);
  // The tint has a single pass on the other target, which adds one set to the two.
  EXPECT_EQ(renderer_->effects.cached_sets(), sets + 1);
  // The work has to end before sets are dropped, since Vulkan forbids freeing a set that pending
  // commands still use.
  ASSERT_TRUE(gpu_->Finish("other"));
  // Both depth of field sets name this view, so 3 sets fall to 1.
  renderer_->effects.ForgetView(renderer_->targets.at({kFbp, 1, 0})->view);
  EXPECT_EQ(renderer_->effects.cached_sets(), 1u) << "the other target's set stays";

  renderer_->SetScale(2);
  EXPECT_EQ(renderer_->effects.cached_sets(), 0u);
  EXPECT_TRUE(renderer_->effects.pyramids().empty());
  EXPECT_EQ(renderer_->effects.history().image, VK_NULL_HANDLE);
}

// More than 1000 distinct sets in one frame, each bound by a dispatch: the full pool is not reset
// under the frame that uses it, and after the frame it serves again.
TEST_F(EffectPassTest, ManySetsRollOverToAnotherPool) {
  MakeTarget(16, 16);
  Apply(Effect(240, 1, {0, 0, 1, 1}, {{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}));
  ps2gpu::EffectPass& pass = renderer_->effects;
  ps2gpu::EffectViews views;
  views.target = renderer_->targets.at({kFbp, 1, 0})->view;
  views.width = views.height = 16;
  ps2gpu::EffectParams params{};
  // One pixel and factors of 1: the dispatches are real uses of their sets but leave the picture
  // alone.
  params.rect[2] = params.rect[3] = 1;
  params.size[0] = params.size[1] = 1;
  params.p[0] = params.p[1] = params.p[2] = 1.0f;

  VkCommandBuffer commands = gpu_->OpenCommands();
  // Eleven images give 11 x 11 x 11 = 1331 ordered triples, enough for the 1100 distinct sets a
  // round asks for.
  std::vector<ps2gpu::EffectImage> images(11);
  for (auto& image : images) {
    ASSERT_TRUE(pass.MakeImage(&image, 2, 2, commands, VK_FORMAT_R16G16B16A16_SFLOAT));
  }
  // Both rounds go through the triples in the same order. The commands are opened again here
  // because the work of the round before has been finished in between.
  const auto round = [&] {
    commands = gpu_->OpenCommands();
    int made = 0;
    for (auto& a : images) {
      for (auto& b : images) {
        for (auto& c : images) {
          // The count is compared before it is raised, so exactly 1100 sets are bound and the next
          // triple ends the round.
          if (made++ == 1100) return;
          const VkDescriptorSet set = pass.SetFor(views, &a, &b, &c);
          ASSERT_NE(set, VK_NULL_HANDLE) << made;
          pass.Dispatch(commands, 0, set, params, 1, 1);
        }
      }
    }
  };
  round();
  // Fewer than 1000 are left of the 1100 made, so the cache let go of the full pool's sets when it
  // moved on to the second pool.
  EXPECT_LT(pass.cached_sets(), 1000u);
  EXPECT_EQ(pass.pools_made(), 2u);
  ASSERT_TRUE(gpu_->Finish("other"));
  round();
  EXPECT_EQ(pass.pools_made(), 2u) << "the first pool came back once its frame ended";
  ASSERT_TRUE(gpu_->Finish("other"));
  for (auto& image : images) {
    // The sets that name a view are dropped before the image behind it is destroyed.
    pass.ForgetView(image.view);
    pass.DestroyImage(&image);
  }
  // The target's own view was not forgotten, yet none is left: the sets still cached all named one
  // of the images above.
  EXPECT_EQ(pass.cached_sets(), 0u);
}

// Two targets of different size share the one history image. The same size keeps it across a
// frame's end, and another size replaces it, even in the middle of a frame.
TEST_F(EffectPassTest, HistoryImageIsMadeAgainWhenTheSizeChanges) {
  // Writes colour and depth for one base and returns the record for them. The depth goes 0x100
  // above the colour, so the two targets have separate depth buffers at 0x140 and 0x180.
  const auto target = [&](uint32_t fbp, uint32_t width, uint32_t height) {
    renderer_->WriteTarget(fbp, 1, 0, Pattern(width, height).data(), width, height);
    renderer_->WriteDepth(fbp + 0x100, width, height,
                          std::vector<uint32_t>(width * height, 0x1000).data());
    GsEffect e = Effect(5, 1, {0, 0, 64, 64}, {}, true, width, height);
    e.words[2] = fbp;
    e.words[6] = fbp + 0x100;
    return e;
  };
  const GsEffect a = target(0x40, 64, 32);
  const GsEffect b = target(0x80, 32, 16);
  renderer_->ApplyEffect(&a);
  const VkImage first = renderer_->effects.history().image;
  ASSERT_NE(first, VK_NULL_HANDLE);
  renderer_->EndFrame();
  renderer_->ApplyEffect(&a);
  EXPECT_EQ(renderer_->effects.history().image, first);
  renderer_->ApplyEffect(&b);
  EXPECT_NE(renderer_->effects.history().image, first);
  EXPECT_EQ(renderer_->effects.history().width, 32u);
  EXPECT_EQ(renderer_->effects.history().height, 16u);
  // The old image was still bound in this frame: it goes after the frame, without a message.
  renderer_->ApplyEffect(&a);
  EXPECT_EQ(renderer_->effects.history().width, 64u);
  ASSERT_TRUE(gpu_->Finish("other"));
}

// Pixels of a few effects against a model of their shaders' definitions. The full-size image is
// half floats, so a channel may be one step off.
class EffectModelTest : public EffectPassTest {
 protected:
  // 48 pixels are narrower than the 64 of one buffer width unit, so the records here use a buffer
  // width of 1.
  static constexpr uint32_t kWidth = 48, kHeight = 24;

  static float Unorm(uint32_t pixel, int c) { return static_cast<float>(Channel(pixel, c)) / 255; }

  // Allows a difference of 1 in each channel, alpha included, and stops at the first pixel beyond
  // it.
  void ExpectNear(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want) {
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      for (int c = 0; c < 4; ++c) {
        const int d =
            std::abs(static_cast<int>(Channel(got[i], c)) - static_cast<int>(Channel(want[i], c)));
        ASSERT_LE(d, 1) << "pixel " << i % kWidth << "," << i / kWidth << " channel " << c;
        worst = std::max(worst, d);
      }
    }
  }
  // Clamps, then rounds to the nearest byte, so 0.5 gives 127.5 and then 128. The alpha comes in
  // as a byte and is not rounded.
  static uint32_t Pack(const float rgb[3], uint32_t alpha) {
    uint32_t out = alpha << 24;
    for (int c = 0; c < 3; ++c) {
      const float v = std::clamp(rgb[c], 0.0f, 1.0f);
      out |= static_cast<uint32_t>(std::lround(v * 255)) << (8 * c);
    }
    return out;
  }
};

// The model reads from `in` and writes to `want`, so a neighbour already sharpened does not feed
// into the next pixel. Pixels outside the rectangle keep their input, which also checks that the
// effect stays inside.
TEST_F(EffectModelTest, SharpenAndToneMatchTheirModel) {
  struct Case {
    const char* what;
    float amount, lobe, white, shoulder;
  };
  const Case cases[] = {
      {"tone alone, in place", 0, 0, 1.0f, 1.0f},
      {"tone half mixed", 0, 0, 0.5f, 0.5f},
      {"sharpen", 1.0f, 0, 0, 0},
      {"both lobes and tone", 0.5f, 0.25f, 2.0f, 1.0f},
  };
  const Rect rect{4, 2, 40, 20};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The picture is written afresh for each case, because the effect before has changed it.
    const std::vector<uint32_t> in = MakeTarget(kWidth, kHeight);
    Apply(Effect(4, 1, rect, {{17, c.amount}, {18, c.lobe}, {19, c.white}, {20, c.shoulder}}));
    std::vector<uint32_t> want = in;
    const auto at = [&](int x, int y, int ch) {
      // Neighbours are clamped to the rectangle, not to the image: at x = 4 the tap two to the
      // left reads column 4 again, although column 2 exists.
      x = std::clamp(x, rect.x0, rect.x1 - 1);
      y = std::clamp(y, rect.y0, rect.y1 - 1);
      return Unorm(in[y * kWidth + x], ch);
    };
    for (int y = rect.y0; y < rect.y1; ++y) {
      for (int x = rect.x0; x < rect.x1; ++x) {
        float rgb[3];
        for (int ch = 0; ch < 3; ++ch) {
          float v = at(x, y, ch);
          if (c.amount > 0 || c.lobe > 0) {
            const float near =
                at(x - 1, y, ch) + at(x + 1, y, ch) + at(x, y - 1, ch) + at(x, y + 1, ch);
            const float far =
                at(x - 2, y, ch) + at(x + 2, y, ch) + at(x, y - 2, ch) + at(x, y + 2, ch);
            // With amount 1, no far lobe, a centre of 0.5 and four neighbours of 0.25, this gives
            // 0.5 + 0.25 * (2 - 1) = 0.75. On a flat area both brackets are 0 and the pixel stays.
            v = std::clamp(v + 0.25f * (c.amount * (4 * v - near) + c.lobe * (4 * v - far)), 0.0f,
                           1.0f);
          }
          if (c.white > 0) {
            // The curve takes a value equal to `white` to 1. With white 0.5 and v 0.5 it gives 0.5
            // * 3 / 1.5 = 1, and a shoulder of 0.5 then goes half the way, to 0.75.
            const float toned = v * (1 + v / (c.white * c.white)) / (1 + v);
            v = v + (toned - v) * c.shoulder;
          }
          rgb[ch] = v;
        }
        want[y * kWidth + x] = Pack(rgb, in[y * kWidth + x] >> 24);
      }
    }
    ExpectNear(Read(Target(kWidth, kHeight)), want);
  }
}

TEST_F(EffectModelTest, DepthOfFieldMatchesItsModel) {
  // Left of column 20 the depth is at the focus (no blur); right of it the circle is 2 pixels.
  std::vector<uint32_t> z(kWidth * kHeight, 0);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 20; x < kWidth; ++x) z[y * kWidth + x] = 0x80000000u;
  }
  const std::vector<uint32_t> in = MakeTarget(kWidth, kHeight);
  MakeDepth(kWidth, kHeight, z);
  const Rect rect{2, 3, 44, 21};
  Apply(Effect(6, 1, rect, {{0, 0.0f}, {1, 0.001f}, {2, 2.0f}}, true, kWidth, kHeight));
  // The disc's taps at a radius of 2, rounded to whole pixels.
  const int taps[12][2] = {{2, 0}, {1, 2}, {-1, 2}, {-2, 0}, {-1, -2}, {1, -2},
                           {1, 0}, {0, 1}, {-1, 0}, {0, -1}, {1, 1},   {-1, -1}};
  std::vector<uint32_t> want = in;
  for (int y = rect.y0; y < rect.y1; ++y) {
    for (int x = rect.x0; x < rect.x1; ++x) {
      // The pixel's own depth decides for all its taps, so column 20 also takes in colours from
      // columns 18 and 19 on the sharp side.
      const bool blurred = x >= 20;
      float rgb[3];
      for (int ch = 0; ch < 3; ++ch) {
        const auto at = [&](int px, int py) {
          px = std::clamp(px, rect.x0, rect.x1 - 1);
          py = std::clamp(py, rect.y0, rect.y1 - 1);
          return Unorm(in[py * kWidth + px], ch);
        };
        float sum = at(x, y);
        // A sharp pixel adds itself twelve times, so the division by 13 gives it back unchanged.
        for (const auto& t : taps) sum += blurred ? at(x + t[0], y + t[1]) : at(x, y);
        rgb[ch] = sum / 13;
      }
      want[y * kWidth + x] = Pack(rgb, in[y * kWidth + x] >> 24);
    }
  }
  ExpectNear(Read(Target(kWidth, kHeight)), want);
}

}  // namespace

// With nothing to do (flat depth, no motion, nothing above the bloom threshold, the focus at the
// depth), each effect hands the picture back: its passes read and write the right pixels.
TEST_F(EffectModelTest, EffectsWithNothingToDoKeepThePicture) {
  struct Case {
    const char* what;
    uint32_t id;
    std::vector<std::pair<int, float>> p;
  };
  const Case cases[] = {
      {"occlusion", 1, {{0, 4.0f}, {1, 0.01f}, {2, 1.0f}}},      {"motion", 2, {}},
      {"bloom", 3, {{0, 2.0f}, {1, 0.1f}, {4, 1.0f}}},           {"sharpen", 4, {}},
      {"depth of field", 6, {{0, 0.25f}, {1, 0.1f}, {2, 3.0f}}},
  };
  // 0x40000000 is a quarter of the 32-bit range, which matches the focus of 0.25 in the depth of
  // field case. It is written once and serves all the cases.
  MakeDepth(kWidth, kHeight, std::vector<uint32_t>(kWidth * kHeight, 0x40000000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint32_t> in = MakeTarget(kWidth, kHeight);
    trace_.clear();
    Apply(Effect(c.id, 1, {3, 1, 45, 23}, c.p, true, kWidth, kHeight));
    // Without this an effect that dispatched nothing would pass as well, since its picture is
    // unchanged too.
    EXPECT_FALSE(trace_.empty());
    ExpectNear(Read(Target(kWidth, kHeight)), in);
  }
}

// Occlusion darkens the far side beside a nearer surface and nothing away from it.
TEST_F(EffectPassTest, OcclusionDarkensOnlyBesideANearerSurface) {
  constexpr uint32_t kW = 96, kH = 32, kEdge = 48;
  std::vector<uint32_t> grey(kW * kH, 0xFF808080u);
  renderer_->WriteTarget(kFbp, 2, 0, grey.data(), kW, kH);
  // The larger value is the nearer one: the left half is far away and the right half, from column
  // 48, stands in front of it.
  std::vector<uint32_t> z(kW * kH, 0x20000000u);
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = kEdge; x < kW; ++x) z[y * kW + x] = 0x60000000u;
  }
  MakeDepth(kW, kH, z);
  GsEffect e = Effect(1, 2, {0, 0, 96, 32}, {{0, 8.0f}, {1, 0.5f}, {2, 1.0f}}, true, kW, kH);
  Apply(e);
  std::vector<uint32_t> out;
  uint32_t w = 0, h = 0;
  ASSERT_TRUE(renderer_->ReadTarget(kFbp, 2, 0, &out, &w, &h));
  uint32_t darkest = 0x80;
  for (uint32_t y = 4; y < kH - 4; ++y) {
    for (uint32_t x = 0; x < kW; ++x) {
      const uint32_t red = Channel(out[y * kW + x], 0);
      // Columns below 28 and from 56 on must keep their grey exactly. The offset is added to x
      // because subtracting from an unsigned column could wrap.
      if (x + 20 < kEdge || x >= kEdge + 8) {
        ASSERT_EQ(red, 0x80u) << x << "," << y;
      }
      EXPECT_EQ(out[y * kW + x] >> 24, 0xFFu);
      // Columns 42 to 45, on the far side just before the edge, are where the darkening is looked
      // for.
      if (x + 2 < kEdge && x + 6 >= kEdge) darkest = std::min(darkest, red);
    }
  }
  EXPECT_LT(darkest, 0x70u) << "the far side beside the edge is occluded";
}

// The record crosses the threaded renderer's stream unchanged: the same effects give the same
// picture through it.
TEST_F(EffectPassTest, ThreadedAndDirectApplyTheSameEffects) {
  // Draws the pattern and applies two effects in a row at the given base, the tint working on the
  // sharpened result. The records are taken by value because the base is written into each of
  // them.
  const auto run = [](ps2gpu::GsRenderer* r, uint32_t fbp) {
    EXPECT_TRUE(r->HasEffects());
    r->WriteTarget(fbp, 1, 0, Pattern(64, 32).data(), 64, 32);
    for (GsEffect e : {Effect(4, 1, {2, 2, 60, 30}, {{17, 1.0f}, {19, 1.0f}, {20, 0.5f}}),
                       Effect(240, 1, {10, 0, 50, 32}, {{0, 0.5f}, {1, 1.0f}, {2, 0.25f}})}) {
      e.words[2] = fbp;
      r->ApplyEffect(&e);
    }
    std::vector<uint32_t> out;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(r->ReadTarget(fbp, 1, 0, &out, &w, &h));
    return out;
  };
  // Detached here because the renderer is handed over below, after which the fixture can no longer
  // reach it.
  renderer_->effects.trace = nullptr;
  const std::vector<uint32_t> direct = run(renderer_.get(), 0x40);
  // Guards the comparison below, which two untouched pictures would also pass.
  EXPECT_NE(direct, Pattern(64, 32));
  // The threaded renderer takes over ownership, and the release leaves the fixture's pointer null,
  // which its teardown allows for.
  ps2gpu::GsRendererPointer threaded =
      ps2gpu::MakeThreadedGsRenderer(ps2gpu::GsRendererPointer(renderer_.release()));
  // Another base gives this run a target of its own, so it cannot read back the picture of the
  // direct run.
  EXPECT_EQ(run(threaded.get(), 0x80), direct);
  threaded.reset();
}

// A left edge far outside the target does not wrap round to 0 when scaled.
TEST_F(EffectPassTest, AScaledEdgeFarOutsideDoesNotWrap) {
  renderer_->SetScale(4);
  MakeTarget(640, 16);
  // The case rests on a real scale of 4: 0x40000000 * 4 is 2^32, which is 0 in 32 bits, and the
  // edge would then cover the target from the left.
  ASSERT_EQ(renderer_->targets.at({kFbp, 10, 0})->scale, 4u);
  trace_.clear();
  Apply(Effect(240, 10, {0x40000000, 0, 640, 16}, {{0, 0.5f}, {1, 0.5f}, {2, 0.5f}}));
  EXPECT_TRUE(trace_.empty());
  // The same for the top edge, with the columns inside the target.
  Apply(Effect(240, 10, {600, 0x40000000, 640, 16}, {{0, 0.5f}, {1, 0.5f}, {2, 0.5f}}));
  EXPECT_TRUE(trace_.empty());
  Apply(Effect(240, 10, {600, 0, 640, 16}, {{0, 0.5f}, {1, 0.5f}, {2, 0.5f}}));
  ASSERT_EQ(trace_.size(), 1u);
  // An edge within range is still scaled: 600 * 4 = 2400, and the 40 columns up to 640 give 160.
  EXPECT_EQ(trace_[0].params.rect[0], 2400u);
  EXPECT_EQ(trace_[0].params.size[0], 160u);
  ASSERT_TRUE(gpu_->Finish("other"));
}
