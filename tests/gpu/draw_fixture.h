/*
 * Builds a Vulkan device and a renderer on top of it for each test, and tears them down in reverse
 * order. Tests make a draw state and a vertex list with the static helpers, pass both to the
 * renderer, then inspect its batch or read the target back. The renderer is held by its concrete
 * type so that tests can reach its members.
 */
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpu/gpu_status.h"
#include "gpu/pipelines.h"
#include "gpu/vulkan_device.h"
#include "gpu/vulkan_gs_renderer.h"
#include "platform/process.h"
#include "tests/gpu/lavapipe_fixture.h"

// A renderer on lavapipe with helpers that make sprites, textures and targets and read pictures.
class DrawFixture : public LavapipeTest {
 public:
  void SetUp() override {
    LavapipeTest::SetUp();
    ps2gpu::SetCacheDir("");
    ps2gpu::SetMsaa(1);
    MakeRenderer();
  }
  void TearDown() override {
    renderer_.reset();
    gpu_.reset();
    for (const char* name :
         {"PS2HOST_VK_LEGACY", "PS2HOST_VK_BAKED", "PS2HOST_GPU_UBERSHADER",
          "PS2HOST_GPU_DEFER_PASSES", "PS2HOST_GPU_NO_DRAW", "PS2HOST_PIPELINE_SLOW_MS"}) {
      ps2host::platform::SetEnvironment(name, nullptr);
    }
    ps2gpu::SetMsaa(1);
    LavapipeTest::TearDown();
  }
  // Can be called again mid-test for a fresh pair. A failed ASSERT returns only from here, leaving
  // renderer_ null while the caller runs on.
  void MakeRenderer() {
    renderer_.reset();
    gpu_.reset();
    std::string error;
    gpu_ = ps2gpu::CreateVulkanGpu(&error);
    ASSERT_NE(gpu_, nullptr) << error;
    pointer_ = ps2gpu::CreateGsRenderer(gpu_.get(), &error);
    ASSERT_NE(pointer_, nullptr) << error;
    renderer_.reset(static_cast<ps2gpu::VulkanGsRenderer*>(pointer_.release()));
  }

  static ps2gpu::GsDrawState Target(uint32_t width, uint32_t height) {
    ps2gpu::GsDrawState s;
    s.fbp = 0x40;
    // Rounds up to whole units of 64 pixels: 640 gives 10, 65 gives 2.
    s.fbw = (width + 63) / 64;
    s.width = width;
    s.height = height;
    // The scissor's far edges are inclusive, so width 64 gives 63; a zero size would wrap around.
    s.scissorX1 = width - 1;
    s.scissorY1 = height - 1;
    return s;
  }

  // Two triangles covering [x0, x1) x [y0, y1); u and v in texels of a tw x th texture.
  static std::vector<ps2gpu::GsVertex> Sprite(float x0, float y0, float x1, float y1, uint32_t rgba,
                                              float u0 = 0, float v0 = 0, float u1 = 0,
                                              float v1 = 0, float tw = 1, float th = 1,
                                              uint8_t fog = 255, uint32_t z = 0) {
    auto corner = [&](float x, float y, float u, float v) {
      ps2gpu::GsVertex g;
      g.x = x;
      g.y = y;
      g.z = z;
      // Red sits in the lowest byte: 0x11223344 gives r 0x44 and a 0x11.
      g.r = rgba & 0xFF;
      g.g = (rgba >> 8) & 0xFF;
      g.b = (rgba >> 16) & 0xFF;
      g.a = rgba >> 24;
      g.s = u / tw;
      g.t = v / th;
      g.q = 1;
      g.fog = fog;
      return g;
    };
    const ps2gpu::GsVertex a = corner(x0, y0, u0, v0), b = corner(x1, y0, u1, v0),
                           c = corner(x0, y1, u0, v1), d = corner(x1, y1, u1, v1);
    // Both triangles share the b-c diagonal, wind the same way and end on c, the vertex that
    // colours a flat triangle.
    return {a, b, c, b, d, c};
  }

  ps2gpu::Texture* Texture(uint64_t key, uint32_t width, uint32_t height,
                           const std::vector<uint32_t>& texels) {
    ps2gpu::Texture* t = renderer_->MakeTexture(key, width, height, 1);
    // EXPECT, because ASSERT can't be used in a function that returns a value; callers may get
    // null.
    EXPECT_NE(t, nullptr);
    if (t != nullptr) renderer_->UploadPixels(t, texels.data(), width, height);
    return t;
  }

  std::vector<uint32_t> Read(const ps2gpu::GsDrawState& s) {
    std::vector<uint32_t> out;
    uint32_t w = 0, h = 0;
    EXPECT_TRUE(renderer_->ReadTarget(s.fbp, s.fbw, s.psm, &out, &w, &h));
    return out;
  }

  // Declared before renderer_, so it is destroyed after it.
  std::unique_ptr<ps2gpu::VulkanGpu> gpu_;
  ps2gpu::GsRendererPointer pointer_;
  std::unique_ptr<ps2gpu::VulkanGsRenderer> renderer_;
};
