// Transfer patches against the Python model's expected words and masks, and the transfer hook
// that lists the blocks written in part over GPU data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gs_hooks.h"
#include "tests/gpu_bridge/recording_renderer.h"
#include "tests/support/test_dirs.h"

namespace ps2host {
namespace {

using testing::BridgeFixture;

// One line of the fixture file: a transfer's destination and size, the blocks listed for it, and
// the words and masks that the patch should contain.
struct PatchCase {
  std::string name;
  uint32_t dbp, dbw, dpsm, dsax, dsay, rrw, rrh;
  std::vector<uint32_t> blocks;
  std::vector<std::pair<uint32_t, uint32_t>> patches;  // word, mask
};

// Each line has the form name|numbers|blocks|word:mask pairs. A missing file gives an empty list
// without an error, so callers have to check the number of cases.
std::vector<PatchCase> ReadCases() {
  const char* binary = std::getenv("KS2_BINARY_DIR");
  const std::string path = std::string(binary != nullptr ? binary : ks2test::BinaryDir()) +
                           "/fixtures/gpu_patches/patches.txt";
  std::ifstream in(path);
  std::vector<PatchCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> parts;
    std::stringstream fields(line);
    std::string part;
    while (std::getline(fields, part, '|')) parts.push_back(part);
    // getline yields no field after a final separator, so the empty one is added by hand. It
    // stands for a case that expects no patches.
    if (line.back() == '|') parts.push_back("");
    PatchCase c;
    c.name = parts[0];
    std::stringstream numbers(parts[1]);
    // The bases alternate: dbp and dpsm are hex, the rest decimal. The manipulators stay in force
    // on the stream, so each switch is needed.
    numbers >> std::hex >> c.dbp >> std::dec >> c.dbw >> std::hex >> c.dpsm >> std::dec >> c.dsax >>
        c.dsay >> c.rrw >> c.rrh;
    std::stringstream blocks(parts[2]);
    uint32_t block = 0;
    while (blocks >> std::hex >> block) c.blocks.push_back(block);
    std::stringstream pairs(parts.size() > 3 ? parts[3] : "");
    std::string pair;
    while (pairs >> pair) {
      const size_t colon = pair.find(':');
      c.patches.push_back({static_cast<uint32_t>(std::stoul(pair.substr(0, colon), nullptr, 16)),
                           static_cast<uint32_t>(std::stoul(pair.substr(colon + 1), nullptr, 16))});
    }
    cases.push_back(c);
  }
  return cases;
}

class TransferPatchesTest : public ::testing::Test, public BridgeFixture {
 protected:
  void SetUp() override {
    // The multiplier is odd, so each word of local memory gets a different value, and a patch
    // value read from the wrong address shows up.
    for (uint32_t i = 0; i < gs::Gs::kLocalMemoryBytes; i += 4) {
      const uint32_t word = i * 2654435761u;
      std::memcpy(gs.localMemory.get() + i, &word, 4);
    }
  }
  // Puts the bridge in the state of having a transfer pending, without running TransferHook, so
  // that Flush can be tested alone.
  void Pend(const PatchCase& c, const std::vector<uint32_t>& blocks) {
    bridge.patchDbp = c.dbp;
    bridge.patchDbw = c.dbw;
    bridge.patchDpsm = c.dpsm;
    bridge.patchDsax = c.dsax;
    bridge.patchDsay = c.dsay;
    bridge.patchRrw = c.rrw;
    bridge.patchRrh = c.rrh;
    bridge.pendingBlocks = blocks;
  }
};

TEST_F(TransferPatchesTest, PatchesMatchTheAddressModel) {
  const std::vector<PatchCase> cases = ReadCases();
  ASSERT_EQ(cases.size(), 12u);
  for (const PatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    renderer->calls.clear();
    // Listed in reverse and twice over: order and repeats make no difference.
    std::vector<uint32_t> listed(c.blocks.rbegin(), c.blocks.rend());
    listed.insert(listed.end(), c.blocks.begin(), c.blocks.end());
    Pend(c, listed);
    const uint64_t flushes = bridge.patchFlushes;
    bridge.Flush();
    // Flush makes one call even for the case whose patch list is empty; the call then carries no
    // patches.
    ASSERT_EQ(renderer->Count("PatchMemory"), 1u);
    EXPECT_TRUE(bridge.pendingBlocks.empty());
    EXPECT_EQ(bridge.patchFlushes, flushes + 1);
    ASSERT_EQ(renderer->lastPatches.size(), c.patches.size());
    for (size_t i = 0; i < c.patches.size(); ++i) {
      const ps2gpu::GsWordPatch& p = renderer->lastPatches[i];
      EXPECT_EQ(p.word, c.patches[i].first) << i;
      EXPECT_EQ(p.mask, c.patches[i].second) << i;
      // word counts 32-bit words, hence the factor of 4. The value is the whole word from local
      // memory, including bits outside the mask.
      uint32_t cpu = 0;
      std::memcpy(&cpu, gs.localMemory.get() + size_t{p.word} * 4, 4);
      EXPECT_EQ(p.value, cpu);
    }
  }
}

TEST_F(TransferPatchesTest, MaskRulesThePartsName) {
  std::vector<PatchCase> cases = ReadCases();
  auto find = [&](const std::string& name) -> const PatchCase& {
    for (const PatchCase& c : cases) {
      if (c.name == name) return c;
    }
    // ADD_FAILURE is used because the fatal macros return without a value, which a lambda
    // returning a reference can't do. The test then goes on with the first case.
    ADD_FAILURE() << name;
    return cases[0];
  };
  EXPECT_EQ(find("ct16_one_pixel").patches,
            (std::vector<std::pair<uint32_t, uint32_t>>{{1, 0xFFFF0000u}}));
  // Two 16-bit pixels that share a word are merged into one patch with a full mask.
  EXPECT_EQ(find("ct16_two_pixels").patches[1].second, 0xFFFFFFFFu);
  EXPECT_EQ(find("t4_pixel_0").patches[0].second, 0xFu);
  // Also the lowest nibble: PSMT4 swizzling puts horizontal neighbours in different words, not in
  // adjacent nibbles.
  EXPECT_EQ(find("t4_pixel_1").patches[0].second, 0xFu);
  // 24-bit formats leave the top byte of each word to other data, so no mask may touch it.
  for (const char* name : {"ct24_block", "z24_strip"}) {
    for (const auto& [word, mask] : find(name).patches) EXPECT_EQ(mask & 0xFF000000u, 0u) << name;
  }
  for (const auto& [word, mask] : find("t4_strip").patches) {
    for (int k = 0; k < 8; ++k) {
      const uint32_t nibble = mask >> (4 * k) & 0xF;
      EXPECT_TRUE(nibble == 0 || nibble == 0xF) << std::hex << mask;
    }
  }
  EXPECT_TRUE(find("ct32_nothing_listed_is_hit").patches.empty());
}

TEST_F(TransferPatchesTest, AnEmptyListCallsNothingAndAFormatWithoutMasksIsDropped) {
  bridge.Flush();
  EXPECT_TRUE(renderer->calls.empty());
  EXPECT_EQ(bridge.patchFlushes, 0u);
  // Format 0x1B has no masks here. Its pending list is emptied without a renderer call, so it
  // can't linger into the next transfer.
  PatchCase c{"", 0, 1, 0x1B, 0, 0, 8, 8, {}, {}};
  Pend(c, {0});
  bridge.Flush();
  EXPECT_TRUE(renderer->calls.empty());
  EXPECT_TRUE(bridge.pendingBlocks.empty());
}

TEST_F(TransferPatchesTest, TransferHookListsPartBlocksOverGpuDataAndTakesTheRest) {
  bridge.blockStates[0x200] = GpuAhead;
  bridge.blockStates[0x201] = GpuAhead;
  bridge.fullWordBlocks[0x200] = true;
  // DBP sits at bit 32 and DBW at bit 48; the destination format is left at 0.
  gs.bitbltbuf = uint64_t{0x200} << 32 | uint64_t{1} << 48;
  gs.trxpos = uint64_t{3} << 32;
  gs.trxreg = 8 | uint64_t{8} << 32;
  // Entry i belongs to block 0x1FF + i: 0 is untouched, 1 written in part, 2 written in full.
  // Block 0x200 therefore passes to the CPU, while 0x201 keeps its GPU data and is listed for
  // patching.
  const uint8_t flags[4] = {0, 2, 1, 0};  // blocks 0x1FF..0x202
  const uint64_t epoch = GpuSyncEpoch.load();
  TransferHook(bridge, 0x1FF, 0x203, flags);
  EXPECT_GT(GpuSyncEpoch.load(), epoch);
  EXPECT_EQ(bridge.blockStates[0x200], CpuAhead);
  EXPECT_FALSE(bridge.fullWordBlocks[0x200]);
  EXPECT_EQ(bridge.blockStates[0x201], GpuAhead);
  EXPECT_EQ(bridge.pendingBlocks, std::vector<uint32_t>{0x201});
  EXPECT_EQ(bridge.patchDbp, 0x200u);
  EXPECT_EQ(bridge.patchDsax, 3u);
  EXPECT_EQ(bridge.patchRrw, 8u);
  EXPECT_EQ(bridge.readBackReason, ReadBackWrite);

  // All flags 0: the pending patches go out, and nothing else changes.
  renderer->calls.clear();
  const uint8_t none[2] = {0, 0};
  TransferHook(bridge, 0x300, 0x302, none);
  EXPECT_EQ(renderer->Count("PatchMemory"), 1u);
  EXPECT_TRUE(bridge.pendingBlocks.empty());
  EXPECT_EQ(bridge.blockStates[0x300], InStep);
  // Sending the patches does not change the owner: the GPU still holds the newest data for the
  // rest of this block.
  EXPECT_EQ(bridge.blockStates[0x201], GpuAhead);
}

TEST_F(TransferPatchesTest, TransferHookWritesBackDrawnTargetsAndMarksThemForReload) {
  // Target base 0x10 is in pages of 32 blocks, so the target starts at block 0x200, the first one
  // the transfer writes.
  GpuTarget& t = MakeTarget(0x10, 1, 0x00, 64, 64);
  bridge.MarkDrawn(t, 0, 64, 64, 0);
  const uint8_t flags[2] = {2, 2};
  TransferHook(bridge, 0x200, 0x202, flags);
  // The drawn pixels are written back although both blocks are overwritten in full, because the
  // target reaches past them.
  EXPECT_EQ(renderer->Count("TargetToMemory"), 1u);
  EXPECT_TRUE(t.needsReload);
  EXPECT_EQ(t.reloadWhy, 1);
  EXPECT_EQ(bridge.blockStates[0x200], CpuAhead);
  // The end of the range is exclusive, so block 0x202 is not part of the transfer and stays with
  // the GPU.
  EXPECT_EQ(bridge.blockStates[0x202], GpuAhead);
}

}  // namespace
}  // namespace ps2host
