// The window's picture source: what it shows, and that it stays apart from the GS thread's work
// (this suite also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "display/renderer_picture_hook.h"
#include "gpu/threaded_renderer.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/locked_renderer.h"
#include "gs/gs_frame_end.h"
#include "tests/gpu_bridge/recording_renderer.h"

namespace ps2host {
namespace {

using testing::BridgeFixture;

class PictureSourceTest : public ::testing::Test, public BridgeFixture {
 protected:
  void TearDown() override {
    RendererPictureHook() = nullptr;
    GsFrameHandler = nullptr;
  }
  void Display(uint32_t fbp, uint32_t fbw, uint32_t psm) {
    gs.pmode = 1;  // circuit 1
    gs.dispfb1 = uint64_t{fbp} | uint64_t{fbw} << 9 | uint64_t{psm} << 15;
    gs.display1 = uint64_t{639} << 32 | uint64_t{447} << 44;
  }
};

TEST_F(PictureSourceTest, ShowsTheHandedOverTargetCutTo640By448WithRedAndBlueSwapped) {
  Display(0x00, 10, 0x00);
  std::vector<uint32_t> pixels;
  uint32_t w = 0, h = 0;
  HandOverPicture(bridge);
  EXPECT_FALSE(PictureSource(bridge, &pixels, &w, &h));  // no such target yet
  MakeTarget(0x00, 10, 0x00, 640, 448);
  HandOverPicture(bridge);
  renderer->readWidth = 700;
  renderer->readHeight = 500;
  ASSERT_TRUE(PictureSource(bridge, &pixels, &w, &h));
  EXPECT_EQ(w, 640u);
  EXPECT_EQ(h, 448u);
  ASSERT_EQ(pixels.size(), 640u * 448u);
  // Source pixel (x, y) of the 700-wide image is index y * 700 + x, with 0x11000033 or'd in.
  const uint32_t source = (3u * 700 + 5) | 0x11000033u;
  const uint32_t swapped = (source & 0xFF00FF00u) | (source >> 16 & 0xFF) | (source & 0xFF) << 16;
  EXPECT_EQ(pixels[3 * 640 + 5], swapped);
  EXPECT_EQ(renderer->Named("ReadTarget")[0].args, (std::vector<uint64_t>{0, 10, 0}));

  // The installed hook without a per-frame step: the window's frame step asks after the GS work
  // was drained, and the hook looks at the displayed buffer itself.
  InstallGsHooks(bridge, gs, 2, false);
  ASSERT_TRUE(RendererPictureHook()(&pixels, &w, &h));
  Display(0x20, 10, 0x00);
  EXPECT_FALSE(RendererPictureHook()(&pixels, &w, &h));
}

TEST_F(PictureSourceTest, ReadsTheHandOverWhileTheGsThreadMakesTargets) {
  InstallGsHooks(bridge, gs, 2, false);
  // The per-frame step on the GS thread hands the displayed buffer over at each frame's end.
  GsFrameHandler = [this](uint64_t frame) {
    bridge.nextFrame = frame + 1;
    HandOverPicture(bridge);
  };
  Display(0x00, 10, 0x00);
  renderer->readWidth = 64;
  renderer->readHeight = 32;
  std::atomic<bool> stop{false};
  std::thread gsThread([&] {
    std::vector<uint8_t> flags(64, 2);
    for (uint32_t frame = 0; frame < 300; ++frame) {
      // Transfers over new buffers make targets; draws mark them; the frame's end hands over.
      const uint32_t base = (frame % 60) * 2;
      GpuTarget* t = bridge.Reload(base, 10, 0x00, 0, 640, 64, 64, false);
      bridge.MarkDrawn(*t, 0, 640, 64, 0);
      gs.bitbltbuf = uint64_t{base * 32} << 32 | uint64_t{10} << 48;
      gs.trxreg = 64 | uint64_t{32} << 32;
      gs.transferCoverageHook(base * 32, base * 32 + 64, flags.data());
      GsFrameHandler(frame);
    }
    stop.store(true);
  });
  uint64_t shown = 0;
  std::vector<uint32_t> pixels;
  uint32_t w = 0, h = 0;
  while (!stop.load()) {
    if (RendererPictureHook()(&pixels, &w, &h)) ++shown;
  }
  gsThread.join();
  EXPECT_TRUE(RendererPictureHook()(&pixels, &w, &h));
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(bridge.nextFrame, 300u);
  (void)shown;
}

TEST(LockedRendererTest, WindowPicturesBesideGsThreadDrawsThroughTheThreadedRenderer) {
  // The threaded renderer takes its calls from one thread at a time; the front's lock lets the
  // window thread read pictures while the GS thread draws and moves memory.
  gs::Gs gs;
  GpuBridge bridge;
  bridge.gs = &gs;
  bridge.instead = true;
  auto recording = std::make_unique<testing::RecordingRenderer>();
  recording->readWidth = 32;
  recording->readHeight = 16;
  bridge.renderer = std::make_unique<LockedRenderer>(
      ps2gpu::MakeThreadedGsRenderer(ps2gpu::GsRendererPointer(recording.release())));
  GpuTarget* t = bridge.Reload(0x00, 1, 0x00, 0, 64, 64, 64, false);
  gs.pmode = 1;
  gs.dispfb1 = uint64_t{1} << 9;
  HandOverPicture(bridge);
  std::atomic<bool> stop{false};
  std::thread gsThread([&] {
    ps2gpu::GsDrawState state;
    state.fbw = 1;
    state.width = 64;
    state.height = 64;
    std::vector<ps2gpu::GsVertex> v(6);
    for (int i = 0; i < 2000; ++i) {
      bridge.Renderer().Draw(state, v.data(), 6);
      bridge.MarkDrawn(*t, 0, 64, 64, 0);
      if (i % 50 == 0) bridge.WriteBack(*t);
      if (i % 100 == 0) bridge.SyncBlocks(0, 64, false);
    }
    stop.store(true);
  });
  int shown = 0;
  std::vector<uint32_t> pixels;
  uint32_t w = 0, h = 0;
  while (!stop.load() || shown == 0) {
    if (PictureSource(bridge, &pixels, &w, &h)) ++shown;
  }
  gsThread.join();
  EXPECT_GT(shown, 0);
  EXPECT_EQ(w, 32u);
  EXPECT_EQ(h, 16u);
  bridge.renderer.reset();
}

}  // namespace
}  // namespace ps2host
