// The GS model's hooks in the mode where the GPU draws: CPU access, CLUT loads, local copies on
// the GPU and the replay stream's mesh records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gs_hooks.h"
#include "gpu_bridge/native_mesh_eval.h"
#include "gpu_bridge/texture_pack_index.h"
#include "gpu_bridge/texture_switches.h"
#include "platform/process.h"
#include "tests/gpu_bridge/recording_renderer.h"

namespace ps2host {
namespace {

using testing::BridgeFixture;
using testing::RendererCall;

class GsHooksTest : public ::testing::Test, public BridgeFixture {};

uint64_t Tex0(uint32_t psm, uint32_t cbp, uint32_t csa, bool csm2 = false) {
  return uint64_t{psm} << 20 | uint64_t{cbp} << 37 | uint64_t{csm2} << 55 | uint64_t{csa} << 56;
}

TEST_F(GsHooksTest, MemoryForCpuReadsBackWhatItNeedsAndMarksWrites) {
  // A PSMCT24 target drawn on the GPU over blocks 0x200...
  GpuTarget& t = MakeTarget(0x10, 1, 0x01, 64, 64);
  bridge.MarkDrawn(t, 0, 64, 64, 0);
  bridge.MemoryForCpu(0x200, 0x220, false, 0x1B);  // a top-byte reader: no write-back
  EXPECT_TRUE(t.writeBackPending);
  EXPECT_EQ(renderer->Count("TargetToMemory"), 0u);
  bridge.MemoryForCpu(0x200, 0x220, false, 0xFFFFFFFF);
  // Only the page row read goes back; the second stays dirty on the GPU.
  EXPECT_TRUE(t.writeBackPending);
  EXPECT_EQ(t.dirtyFirst, 0x220u);
  EXPECT_EQ(t.dirtyEnd, 0x240u);
  EXPECT_EQ(renderer->Named("MemoryRead"),
            (std::vector<RendererCall>{{"MemoryRead", {0x200, 0x220}}}));
  for (uint32_t b = 0x200; b < 0x220; ++b) ASSERT_EQ(bridge.blockStates[b], InStep);
  EXPECT_FALSE(t.needsReload);  // a read marks nothing

  // A write over the drawn rows marks the target; beyond them only growth does.
  bridge.MemoryForCpu(0x208, 0x210, true, 0xFFFFFFFF);
  EXPECT_EQ(bridge.blockStates[0x208], CpuAhead);
  EXPECT_EQ(bridge.blockStates[0x210], InStep);
  EXPECT_TRUE(t.needsReload);
  EXPECT_EQ(t.reloadWhy, 1);
  GpuTarget& u = MakeTarget(0x40, 1, 0x00, 64, 448);
  u.drawnToBlock = 0x820;
  bridge.MemoryForCpu(0x840, 0x850, true, 0xFFFFFFFF);
  EXPECT_FALSE(u.needsReload);
  EXPECT_TRUE(u.reloadOnGrowth);
  // Past the memory: no state changes.
  bridge.MemoryForCpu(0x4000, 0x4010, true, 0xFFFFFFFF);
  EXPECT_EQ(bridge.blockStates[0x3FFF], InStep);
}

TEST_F(GsHooksTest, ClutLoadsGoToTheGpuOnlyOverGpuData) {
  // CSM2: never on the GPU; a 4-bit format's single row becomes the CPU's.
  bridge.cpuClutRows = 0;
  bridge.uploadedClutRows = 0xFFFF;
  EXPECT_FALSE(ClutLoadHook(bridge, Tex0(0x14, 0x100, 5, true), 0));
  EXPECT_EQ(bridge.cpuClutRows, 0x1u);
  EXPECT_EQ(bridge.uploadedClutRows, 0xFFFEu);
  // No GPU data under the CLUT: the CPU loads it.
  EXPECT_FALSE(ClutLoadHook(bridge, Tex0(0x14, 0x100, 0x13), 0));
  EXPECT_EQ(bridge.cpuClutRows, 0x9u);
  // GPU data at 0x3FFF: the CLUT at 0x3FFC covers 0x3FFC-0x3FFF and is loaded on the GPU.
  bridge.blockStates[0x3FFD] = CpuAhead;
  bridge.blockStates[0x3FFF] = GpuAhead;
  const uint64_t texa = 0x80 | 1 << 15 | uint64_t{0x40} << 32;
  EXPECT_TRUE(ClutLoadHook(bridge, Tex0(0x14, 0x3FFC, 0x13) | uint64_t{2} << 51, texa));
  EXPECT_EQ(renderer->calls, (std::vector<RendererCall>{{"MemoryWrite", {0x3FFD, 0x3FFE}},
                                                        {"LoadClut", {0x3FFC, 2, 0x13, 0}}}));
  ASSERT_EQ(renderer->clutLoads.size(), 1u);
  EXPECT_EQ(renderer->clutLoads[0].texaLow, 0x8080u);
  EXPECT_EQ(renderer->clutLoads[0].ta1, 0x40u);
  EXPECT_EQ(bridge.cpuClutRows, 0x1u);  // row 3 only left the CPU
  EXPECT_EQ(bridge.uploadedClutRows & 0x8, 0x8u);
  EXPECT_EQ(bridge.gpuClutLoads[3], 1u);
  EXPECT_EQ(bridge.gpuClutLoads[2], 0u);
  // An 8-bit load over a drawn target: written back, all rows.
  GpuTarget& t = MakeTarget(0x10, 1, 0x00, 64, 64);
  bridge.MarkDrawn(t, 0, 64, 64, 0);
  EXPECT_TRUE(ClutLoadHook(bridge, Tex0(0x13, 0x200, 0), 0));
  EXPECT_EQ(renderer->Count("TargetToMemory"), 1u);
  EXPECT_EQ(renderer->clutLoads.back().eightBit, 1);
  EXPECT_EQ(bridge.cpuClutRows, 0u);
  EXPECT_EQ(bridge.gpuClutLoads[3], 2u);
}

uint64_t Bitblt(uint32_t sbp, uint32_t sbw, uint32_t spsm, uint32_t dbp, uint32_t dbw,
                uint32_t dpsm) {
  return uint64_t{sbp} | uint64_t{sbw} << 16 | uint64_t{spsm} << 24 | uint64_t{dbp} << 32 |
         uint64_t{dbw} << 48 | uint64_t{dpsm} << 56;
}
uint64_t Pos(uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy) {
  return uint64_t{sx} | uint64_t{sy} << 16 | uint64_t{dx} << 32 | uint64_t{dy} << 48;
}
uint64_t Reg(uint32_t w, uint32_t h) { return uint64_t{w} | uint64_t{h} << 32; }

TEST_F(GsHooksTest, LocalCopyDeclinesWhatTheGpuCopyCannotDo) {
  TextureSwitches& switches = TheTextureSwitches();
  switches.packOn = false;
  switches.hdOn = false;
  struct Case {
    const char* name;
    uint64_t bitblt, pos, reg;
    bool done;
  };
  const Case cases[] = {
      // 4-bit pixels, so that 2048 rows fit in the memory.
      {"1024 x 2048", Bitblt(0, 16, 0x14, 0x2000, 16, 0x14), Pos(0, 0, 0, 0), Reg(1024, 2048),
       true},
      {"1025 x 2048", Bitblt(0, 18, 0x14, 0x2000, 18, 0x14), Pos(0, 0, 0, 0), Reg(1025, 2048),
       false},
      {"PSMT8 SBW 1: one 128-pixel page", Bitblt(0, 1, 0x13, 0x400, 2, 0x13), Pos(99, 0, 0, 0),
       Reg(29, 8), true},
      {"PSMT8 SBW 1 past its width", Bitblt(0, 1, 0x13, 0x400, 2, 0x13), Pos(100, 0, 0, 0),
       Reg(29, 8), false},
      {"no width", Bitblt(0, 1, 0, 0x400, 1, 0), Pos(0, 0, 0, 0), Reg(0, 8), false},
      {"a format without pages here", Bitblt(0, 1, 0x03, 0x400, 1, 0), Pos(0, 0, 0, 0), Reg(8, 8),
       false},
      {"past the memory", Bitblt(0x3F00, 10, 0, 0, 10, 0), Pos(0, 0, 0, 0), Reg(64, 64), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalCopyHook(bridge, c.bitblt, c.pos, c.reg), c.done) << c.name;
  }
  const uint64_t copies = bridge.localCopies;
  EXPECT_EQ(copies, 2u);
  EXPECT_EQ(renderer->Count("LocalCopy"), 2u);
  const ps2gpu::GsLocalCopy& copy = renderer->localCopies.back();
  EXPECT_EQ(copy.sx, 99u);
  EXPECT_EQ(copy.w, 29u);
  EXPECT_EQ(copy.dbp, 0x400u);
  EXPECT_EQ(bridge.blockStates[0x400], GpuAhead);
  EXPECT_TRUE(bridge.fullWordBlocks[0x400]);

  // An indexed, switched-on pack keeps copies between CPU-held regions on the CPU.
  texture_pack::texture_count.store(3);
  switches.packOn = true;
  EXPECT_FALSE(
      LocalCopyHook(bridge, Bitblt(0x1000, 1, 0, 0x1400, 1, 0), Pos(0, 0, 0, 0), Reg(8, 8)));
  switches.packOn = false;
  EXPECT_TRUE(
      LocalCopyHook(bridge, Bitblt(0x1000, 1, 0, 0x1400, 1, 0), Pos(0, 0, 0, 0), Reg(8, 8)));
  // ...but over GPU data the GPU copies whatever the pack.
  switches.packOn = true;
  bridge.blockStates[0x1000] = GpuAhead;
  bridge.fullWordBlocks[0x1000] = true;
  EXPECT_TRUE(
      LocalCopyHook(bridge, Bitblt(0x1000, 1, 0, 0x1800, 1, 0), Pos(0, 0, 0, 0), Reg(8, 8)));
  texture_pack::texture_count.store(0);
  switches.packOn = false;
  renderer->hasLocalCopy = false;
  EXPECT_FALSE(
      LocalCopyHook(bridge, Bitblt(0x1000, 1, 0, 0x1400, 1, 0), Pos(0, 0, 0, 0), Reg(8, 8)));
}

TEST_F(GsHooksTest, LocalCopyVariableZeroTurnsItOff) {
  platform::SetEnvironment("PS2HOST_GPU_LOCAL_COPY", "0");
  EXPECT_FALSE(LocalCopyHook(bridge, Bitblt(0, 1, 0, 0x400, 1, 0), Pos(0, 0, 0, 0), Reg(8, 8)));
}

TEST_F(GsHooksTest, LocalCopyVariableDoubleZeroKeepsItOn) {
  platform::SetEnvironment("PS2HOST_GPU_LOCAL_COPY", "00");
  EXPECT_TRUE(LocalCopyHook(bridge, Bitblt(0, 1, 0, 0x400, 1, 0), Pos(0, 0, 0, 0), Reg(8, 8)));
}

TEST_F(GsHooksTest, ReplayMeshRecordsReadBackWithPython) {
  NativeMeshes().held = {{0x1122334455667788ull, {1, 2, 3}}, {7, {9}}, {0x8000000000000001ull, {}}};
  HeldMeshes() = {0x1122334455667788ull, 0x8000000000000001ull};
  const std::string path = ::testing::TempDir() + "meshes.bin";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  ReplayMeshHook(file);
  std::fclose(file);
  const std::string answer = ::testing::TempDir() + "meshes.txt";
  const std::string script =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read();i=0\n"
      "while i<len(d):\n"
      " assert d[i:i+1]==b'M';k,n=struct.unpack_from('<QI',d,i+1);i+=13\n"
      " w=struct.unpack_from('<%dI'%n,d,i);i+=4*n\n"
      " print('%x %d %s'%(k,n,' '.join(map(str,w))))\n";
  const std::string scriptPath = ::testing::TempDir() + "meshes.py";
  std::ofstream(scriptPath) << script;
  ASSERT_EQ(std::system(("python3 '" + scriptPath + "' '" + path + "' > '" + answer + "'").c_str()),
            0);
  std::ifstream in(answer);
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  std::sort(lines.begin(), lines.end());  // the table's order
  EXPECT_EQ(lines, (std::vector<std::string>{"1122334455667788 3 1 2 3", "8000000000000001 0 "}));
  NativeMeshes().held.clear();
  HeldMeshes().clear();
}

}  // namespace
}  // namespace ps2host
