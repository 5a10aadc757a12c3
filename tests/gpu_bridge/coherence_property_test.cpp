// Random runs of transfers, draws, write-backs, CPU reads and writes, CLUT loads and local copies
// through the GS model's hooks, against a second model that knows where the newest bytes of GS
// memory are: after every step each block's newest bytes must be where its ownership byte says
// (the CPU copy, the GPU copy, both, or a target image whose draw is not written back yet).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "display/renderer_picture_hook.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/texture_switches.h"
#include "gs/gs_frame_end.h"
#include "gs/gs_model.h"
#include "tests/gpu_bridge/recording_renderer.h"

namespace ps2host {
namespace {

constexpr uint32_t kRegionBlocks = 0x200;  // 16 pages of a 64-pixel-wide PSMCT32 buffer
constexpr uint32_t kTargetBlocks = 128;    // 4 page rows of 64 x 32

// A renderer with real target images over its GPU copy: reloads fill them from the copy,
// write-backs put their rows back, local copies move PSMCT32 pixels inside the copy.
class CoherentRenderer final : public testing::RecordingRenderer {
 public:
  std::map<uint32_t, std::vector<uint8_t>> images;  // by FBP: the target's blocks

  std::vector<uint8_t>& Image(uint32_t fbp) {
    std::vector<uint8_t>& image = images[fbp];
    image.resize(kTargetBlocks * 256);
    return image;
  }
  void CopyRows(uint32_t fbp, uint32_t firstRow, uint32_t endRow, bool toImage) {
    std::vector<uint8_t>& image = Image(fbp);
    for (uint32_t row = firstRow / 32; row < (endRow + 31) / 32 && row < 4; ++row) {
      uint8_t* memory = gpuMemory.get() + (size_t{fbp} * 32 + row * 32) * 256;
      uint8_t* pixels = image.data() + size_t{row} * 32 * 256;
      if (toImage) {
        std::memcpy(pixels, memory, 32 * 256);
      } else {
        std::memcpy(memory, pixels, 32 * 256);
      }
    }
  }
  void MemoryToTarget(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width,
                      uint32_t height) override {
    RecordingRenderer::MemoryToTarget(fbp, fbw, psm, width, height);
    CopyRows(fbp, 0, height, true);
  }
  void MemoryToTargetRows(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t width, uint32_t height,
                          uint32_t firstRow, uint32_t rowCount, uint32_t firstColumn,
                          uint32_t columnEnd) override {
    RecordingRenderer::MemoryToTargetRows(fbp, fbw, psm, width, height, firstRow, rowCount,
                                          firstColumn, columnEnd);
    CopyRows(fbp, firstRow, firstRow + rowCount, true);
  }
  bool TargetToMemory(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t columnEnd, uint32_t rowEnd,
                      uint32_t firstRow, uint32_t firstColumn) override {
    RecordingRenderer::TargetToMemory(fbp, fbw, psm, columnEnd, rowEnd, firstRow, firstColumn);
    CopyRows(fbp, firstRow, rowEnd, false);
    return true;
  }
  void LocalCopy(const ps2gpu::GsLocalCopy* c) override {
    RecordingRenderer::LocalCopy(c);
    std::vector<uint32_t> pixels;
    uint32_t nibble = 0;
    for (uint32_t y = 0; y < c->h; ++y) {
      for (uint32_t x = 0; x < c->w; ++x) {
        uint32_t v;
        std::memcpy(
            &v, gpuMemory.get() + gs::PixelAddress(c->sbp, c->sbw, c->sx + x, c->sy + y, 0, nibble),
            4);
        pixels.push_back(v);
      }
    }
    size_t i = 0;
    for (uint32_t y = 0; y < c->h; ++y) {
      for (uint32_t x = 0; x < c->w; ++x) {
        std::memcpy(
            gpuMemory.get() + gs::PixelAddress(c->dbp, c->dbw, c->dx + x, c->dy + y, 0, nibble),
            &pixels[i++], 4);
      }
    }
  }
};

class CoherencePropertyTest : public ::testing::Test {
 protected:
  gs::Gs gs;     // the CPU copy, with the bridge's hooks
  gs::Gs truth;  // where every write lands at once: the newest bytes of GS memory
  GpuBridge bridge;
  CoherentRenderer* renderer = nullptr;
  std::mt19937 random{20261227};

  void SetUp() override {
    auto made = std::make_unique<CoherentRenderer>();
    renderer = made.get();
    bridge.renderer = std::make_unique<LockedRenderer>(ps2gpu::GsRendererPointer(made.release()));
    bridge.gs = &gs;
    bridge.instead = true;
    TheTextureSwitches().packOn = false;
    TheTextureSwitches().hdOn = false;
    InstallGsHooks(bridge, gs, 2, false);
  }
  void TearDown() override {
    RendererPictureHook() = nullptr;
    GsFrameHandler = nullptr;
  }

  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); }

  // A host-to-local PSMCT32 transfer of a random rectangle into the 64-pixel-wide region.
  void Transfer() {
    const uint32_t w = 1 + Below(64), h = 1 + Below(40);
    const uint32_t x = Below(65 - w), y = Below(512 - h);
    std::vector<uint32_t> data(((size_t{w} * h + 3) / 4) * 4);
    for (uint32_t& v : data) v = static_cast<uint32_t>(random());
    for (gs::Gs* model : {&gs, &truth}) {
      model->WriteRegister(0x50, uint64_t{1} << 48);  // DBP 0, DBW 1, PSMCT32
      model->WriteRegister(0x51, uint64_t{x} << 32 | uint64_t{y} << 48);
      model->WriteRegister(0x52, uint64_t{w} | uint64_t{h} << 32);
      model->WriteRegister(0x53, 0);
      model->ImageData(data.data(), static_cast<uint32_t>(data.size() / 4));
    }
  }
  // A local copy of a random rectangle inside the region.
  void LocalCopy() {
    const uint32_t w = 1 + Below(32), h = 1 + Below(32);
    const uint32_t sx = Below(65 - w), sy = Below(512 - h), dx = Below(65 - w), dy = Below(512 - h);
    for (gs::Gs* model : {&gs, &truth}) {
      model->WriteRegister(0x50, uint64_t{1} << 16 | uint64_t{1} << 48);
      model->WriteRegister(
          0x51, uint64_t{sx} | uint64_t{sy} << 16 | uint64_t{dx} << 32 | uint64_t{dy} << 48);
      model->WriteRegister(0x52, uint64_t{w} | uint64_t{h} << 32);
      model->WriteRegister(0x53, 2);
    }
  }
  // A draw over one whole page row of one of three overlapping targets (pages 0, 2 and 4).
  void Draw() {
    const uint32_t base = 2 * Below(3);
    const uint32_t row = Below(4);
    GpuTarget* t = bridge.Reload(base, 1, 0x00, 0, 64, 128, (row + 1) * 32, false);
    const uint8_t tag = static_cast<uint8_t>(random());
    std::vector<uint8_t>& image = renderer->Image(base);
    std::memset(image.data() + size_t{row} * 32 * 256, tag, 32 * 256);
    std::memset(truth.localMemory.get() + (size_t{base} * 32 + row * 32) * 256, tag, 32 * 256);
    bridge.MarkDrawn(*t, 0, 64, (row + 1) * 32, row * 32);
  }
  void WriteBack() {
    for (auto& [key, t] : bridge.targets) {
      if (t.writeBackPending && Below(2) == 0) bridge.WriteBack(t);
    }
  }
  // The CPU reads or writes blocks (a write in a format the transfer hook does not patch).
  void CpuAccess(bool write) {
    const uint32_t first = Below(kRegionBlocks), end = first + 1 + Below(kRegionBlocks - first);
    gs.memoryAccessHook(first, end, write);
    if (!write) {
      Expect(first, end, /*cpuMustHold=*/true);
      return;
    }
    for (uint32_t b = first; b < end; ++b) {
      const uint8_t value = static_cast<uint8_t>(random());
      std::memset(gs.localMemory.get() + size_t{b} * 256, value, 256);
      std::memset(truth.localMemory.get() + size_t{b} * 256, value, 256);
    }
  }
  void ClutLoad() {
    const uint32_t cbp = Below(kRegionBlocks - 8);
    const uint64_t tex0 = uint64_t{0x13} << 20 | uint64_t{cbp} << 37 | uint64_t{1} << 61;
    gs.WriteRegister(0x06, tex0);
    truth.WriteRegister(0x06, tex0);
    // Loaded on the CPU: the model read the newest bytes. Loaded on the GPU: its copy holds them.
    if (bridge.uploadedClutRows == 0xFFFF && (bridge.cpuClutRows & 0xFFFF) == 0) {
      for (uint32_t b = cbp; b < cbp + 8; ++b) ExpectCopy(renderer->gpuMemory.get(), b);
    } else {
      EXPECT_EQ(*gs.clut, *truth.clut);
    }
  }

  void ExpectCopy(const uint8_t* copy, uint32_t block) {
    ASSERT_EQ(
        std::memcmp(copy + size_t{block} * 256, truth.localMemory.get() + size_t{block} * 256, 256),
        0)
        << "block " << block << " state " << int(bridge.blockStates[block]);
  }
  const GpuTarget* PendingOver(uint32_t block) {
    for (const auto& [key, t] : bridge.targets) {
      if (t.writeBackPending && block >= t.dirtyFirst && block < t.dirtyEnd) return &t;
    }
    return nullptr;
  }
  void Expect(uint32_t first, uint32_t end, bool cpuMustHold = false) {
    for (uint32_t b = first; b < end; ++b) {
      if (const GpuTarget* t = PendingOver(b)) {
        ASSERT_FALSE(cpuMustHold) << "a read left block " << b << " in a target";
        const std::vector<uint8_t>& image = renderer->Image(t->base);
        ASSERT_EQ(std::memcmp(image.data() + size_t{b - t->firstBlock} * 256,
                              truth.localMemory.get() + size_t{b} * 256, 256),
                  0)
            << "block " << b << " in target " << t->base;
        continue;
      }
      const uint8_t state = bridge.blockStates[b];
      if (cpuMustHold) {
        ASSERT_NE(state, GpuAhead) << b;
      }
      if (state != GpuAhead) ExpectCopy(gs.localMemory.get(), b);
      if (state != CpuAhead) ExpectCopy(renderer->gpuMemory.get(), b);
    }
  }
};

TEST_F(CoherencePropertyTest, NewestBytesAreWhereTheOwnershipSays) {
  std::map<std::string, int> ran;
  for (int step = 0; step < 4000; ++step) {
    const uint32_t op = Below(8);
    const char* names[] = {"transfer",   "transfer", "draw",      "draw",
                           "write-back", "cpu read", "cpu write", "copy or clut"};
    SCOPED_TRACE(::testing::Message() << "step " << step << ": " << names[op]);
    switch (op) {
      case 0:
      case 1:
        Transfer();
        break;
      case 2:
      case 3:
        Draw();
        break;
      case 4:
        WriteBack();
        break;
      case 5:
        CpuAccess(false);
        break;
      case 6:
        CpuAccess(true);
        break;
      default:
        if (Below(2) == 0) {
          LocalCopy();
        } else {
          ClutLoad();
        }
        break;
    }
    ++ran[names[op]];
    EXPECT_TRUE(bridge.pendingBlocks.empty());
    Expect(0, kRegionBlocks);
    if (HasFatalFailure() || HasFailure()) return;
  }
  // The runs went through every road: patches, copies on the GPU and CLUT loads there too.
  EXPECT_GT(bridge.patchFlushes, 0u);
  EXPECT_GT(bridge.localCopies, 0u);
  EXPECT_GT(bridge.clutLoadsOnGpu, 0u);
  EXPECT_GT(bridge.writeBacks, 0u);
  EXPECT_GT(bridge.reloads, 0u);
}

struct PartialReadCase {
  const char* name;
  uint32_t readFirstRow, readEndRow;    // page rows the CPU reads
  uint32_t trim;                        // blocks left out at each end of the read
  uint32_t backFirstRow, backEndRow;    // page rows the read sends back
  uint32_t dirtyFirstRow, dirtyEndRow;  // page rows left on the GPU (equal: none)
};

// A target drawn over all four page rows; the CPU reads part of it, writes over what it read, and
// then reads everything: the read sends back only its rows (grown to one end of the dirty ones),
// the rest stays dirty and still reaches the CPU, and the CPU's write is not covered over.
TEST_F(CoherencePropertyTest, APartialReadSendsBackItsRowsAndKeepsTheRest) {
  const PartialReadCase cases[] = {
      {"the first row", 0, 1, 0, 0, 1, 1, 4},
      {"the last row", 3, 4, 0, 3, 4, 0, 3},
      {"a row nearer the start", 1, 2, 0, 0, 2, 2, 4},
      {"a row nearer the end", 2, 3, 0, 2, 4, 0, 2},
      {"a few blocks inside the second row", 1, 2, 5, 0, 2, 2, 4},
      {"two middle rows", 1, 3, 0, 0, 3, 3, 4},
      {"every row", 0, 4, 0, 0, 4, 0, 0},
  };
  for (const PartialReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.targets.clear();
    bridge.lastReloadTarget = nullptr;
    GpuTarget* t = bridge.Reload(0, 1, 0x00, 0, 64, 128, 128, false);
    ASSERT_NE(t, nullptr);
    std::vector<uint8_t>& image = renderer->Image(0);
    for (uint32_t row = 0; row < 4; ++row) {
      const uint8_t tag = static_cast<uint8_t>(random() | 1);
      std::memset(image.data() + size_t{row} * 32 * 256, tag, 32 * 256);
      std::memset(truth.localMemory.get() + size_t{row} * 32 * 256, tag, 32 * 256);
      bridge.MarkDrawn(*t, 0, 64, (row + 1) * 32, row * 32);
    }
    renderer->calls.clear();

    const uint32_t first = c.readFirstRow * 32 + c.trim;
    const uint32_t end = c.readEndRow * 32 - c.trim;
    gs.memoryAccessHook(first, end, false);
    Expect(first, end, /*cpuMustHold=*/true);
    const std::vector<testing::RendererCall> backs = renderer->Named("TargetToMemory");
    ASSERT_EQ(backs.size(), 1u);
    // (fbp, fbw, psm, column end, row end, row first, column first)
    EXPECT_EQ(backs[0].args,
              (std::vector<uint64_t>{0, 1, 0, 64, c.backEndRow * 32, c.backFirstRow * 32, 0}));
    EXPECT_EQ(t->writeBackPending != 0, c.dirtyFirstRow < c.dirtyEndRow);
    if (c.dirtyFirstRow < c.dirtyEndRow) {
      EXPECT_EQ(t->dirtyFirst, c.dirtyFirstRow * 32);
      EXPECT_EQ(t->dirtyEnd, c.dirtyEndRow * 32);
    }

    gs.memoryAccessHook(first, end, true);
    for (uint32_t b = first; b < end; ++b) {
      const uint8_t value = static_cast<uint8_t>(0xC0 + b % 32);
      std::memset(gs.localMemory.get() + size_t{b} * 256, value, 256);
      std::memset(truth.localMemory.get() + size_t{b} * 256, value, 256);
    }
    gs.memoryAccessHook(0, kTargetBlocks, false);
    for (uint32_t b = 0; b < kTargetBlocks; ++b) ExpectCopy(gs.localMemory.get(), b);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace ps2host
