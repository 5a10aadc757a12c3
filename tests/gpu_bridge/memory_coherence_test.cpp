// Write-backs and block syncs against a recording renderer: which rows and columns go back, which
// CPU blocks go up first, and what the block states and full-word bits say afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "diagnostics/profile_trace.h"
#include "gpu_bridge/gpu_bridge.h"
#include "platform/clock.h"
#include "tests/diagnostics/profile_test_support.h"
#include "tests/gpu_bridge/recording_renderer.h"

namespace ps2host {
namespace {

using testing::BridgeFixture;
using testing::RendererCall;

// Checks how data moves between a drawn target, GPU memory and CPU memory, mostly from target
// fields and block states set by hand. WriteBack uploads the CPU-ahead blocks in the dirty range,
// has the renderer copy the dirty rows and columns to GPU memory, then marks those blocks
// GPU-ahead and empties the range. SyncBlocks moves runs of blocks between the two memories: to
// the CPU, or to the GPU when its last argument is true. Both work on the bridge's shared block
// states and full-word bits.
class CoherenceTest : public ::testing::Test, public BridgeFixture {
 protected:
  // A drawn PSMCT32 target at base 0x10, 10 pages wide, 448 rows, marked dirty over `pages`.
  GpuTarget& Drawn(std::initializer_list<uint32_t> pages, uint32_t psm = 0x00) {
    GpuTarget& t = MakeTarget(0x10, 10, psm, 640, 448);
    // The fields are set directly instead of through MarkDrawn, so page bits and block range can
    // be chosen independently.
    t.writeBackPending = 1;
    t.drawnWidth = 640;
    t.drawnHeight = 448;
    // Base page 0x10 is block 0x200, so the dirty range runs from 0x340 to 0x5C0, pixel rows 32 to
    // 96.
    t.dirtyFirst = t.firstBlock + 10 * 32;    // page row 1
    t.dirtyEnd = t.firstBlock + 3 * 10 * 32;  // to the end of page row 2
    // These page numbers count from the start of memory, unlike those of ColumnCase. Page 12 lies
    // below base page 16, so a target from Drawn({12}) is written back over its full width.
    for (uint32_t p : pages) t.dirtyPages[p >> 6] |= 1ull << (p & 63);
    return t;
  }
};

// Dirty pages and the pixel columns expected to go back, end exclusive. Page 15 of a ten-page-wide
// target is column 5 of page row 1, hence 320 to 384.
struct ColumnCase {
  const char* name;
  std::vector<uint32_t> pages;  // relative to the target's first page; 1000 = below it
  bool pastMemoryEnd;
  uint32_t columnFirst, columnEnd;
};

// The first two cases narrow the copy to the columns of the dirty pages. The other three cannot
// rely on the page bits and fall back to the whole width, 0 to 640.
TEST_F(CoherenceTest, WriteBackTakesColumnsFromTheDirtyPages) {
  const ColumnCase cases[] = {
      {"columns 2 and 3 of row 1", {12, 13}, false, 128, 256},
      {"a single page", {15}, false, 320, 384},
      {"a page below the base", {11, 1000}, false, 0, 640},
      {"no page bit", {}, false, 0, 640},
      {"a target past the memory's end", {12}, true, 0, 640},
  };
  for (const ColumnCase& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.targets.clear();
    bridge.lastReloadTarget = nullptr;
    GpuTarget& t = Drawn({});
    for (uint32_t p : c.pages) {
      const uint32_t page = p == 1000 ? 0x0F : 0x10 + p;
      t.dirtyPages[page >> 6] |= 1ull << (page & 63);
    }
    // One block past the memory's 0x4000 blocks is enough to give up the narrowing.
    if (c.pastMemoryEnd) t.fullEndBlock = 0x4001;
    bridge.WriteBack(t);
    const std::vector<RendererCall> backs = renderer->Named("TargetToMemory");
    ASSERT_EQ(backs.size(), 1u);
    // (fbp, fbw, psm, column end, row end, row first, column first): page rows 1-2 = rows 32-96.
    EXPECT_EQ(backs[0].args,
              (std::vector<uint64_t>{0x10, 10, 0, c.columnEnd, 96, 32, c.columnFirst}));
    EXPECT_FALSE(t.writeBackPending);
    EXPECT_EQ(t.dirtyFirst, kNoBlock);
    EXPECT_EQ(t.dirtyEnd, 0u);
    EXPECT_EQ(t.dirtyPages, PageMask{});
  }
}

TEST_F(CoherenceTest, WriteBackUploadsTheCpuRunsUnderTheTargetFirst) {
  GpuTarget& t = Drawn({12});
  // Copied beforehand because WriteBack resets the target's dirtyFirst to kNoBlock.
  const uint32_t dirtyFirst = t.dirtyFirst;
  bridge.blockStates[dirtyFirst + 3] = CpuAhead;
  bridge.blockStates[dirtyFirst + 4] = CpuAhead;
  bridge.blockStates[dirtyFirst + 40] = CpuAhead;
  bridge.blockStates[dirtyFirst - 1] = CpuAhead;  // outside the dirty range: stays
  // 512 bytes fill the two adjacent blocks of 256, +3 and +4, which go up as one run.
  std::memset(gs.localMemory.get() + size_t{dirtyFirst + 3} * 256, 0x5A, 512);
  bridge.WriteBack(t);
  ASSERT_GE(renderer->calls.size(), 3u);
  // The uploads must precede TargetToMemory: done afterwards, they would put the CPU's bytes over
  // the pixels just written back.
  EXPECT_EQ(renderer->calls[0], (RendererCall{"MemoryWrite", {dirtyFirst + 3, dirtyFirst + 5}}));
  EXPECT_EQ(renderer->calls[1], (RendererCall{"MemoryWrite", {dirtyFirst + 40, dirtyFirst + 41}}));
  EXPECT_EQ(renderer->calls[2].name, "TargetToMemory");
  EXPECT_EQ(renderer->gpuMemory[size_t{dirtyFirst + 3} * 256 + 100], 0x5A);
  EXPECT_EQ(bridge.blocksFromCpu, 3u);
  EXPECT_EQ(bridge.blockStates[dirtyFirst - 1], CpuAhead);
  // The whole dirty range becomes GPU-ahead, including the blocks just uploaded. A 32-bit format
  // writes all four bytes of a word, so the full-word bits are set too.
  for (uint32_t b = dirtyFirst; b < t.firstBlock + 3 * 320; ++b) {
    ASSERT_EQ(bridge.blockStates[b], GpuAhead) << b;
    ASSERT_TRUE(bridge.fullWordBlocks[b]) << b;
  }
  EXPECT_EQ(bridge.writeBacks, 1u);
}

TEST_F(CoherenceTest, TwentyFourBitWriteBackLeavesTheFullWordBitsAndAReadBackClearsThem) {
  const uint32_t block = 0x10 * 32 + 320;
  // A 24-bit write-back does not touch the top byte, so it neither sets nor clears this bit: the
  // first dirty block keeps it and the next one stays without.
  bridge.fullWordBlocks[block] = true;  // from an earlier 32-bit write-back
  GpuTarget& t = Drawn({12}, 0x01);
  bridge.WriteBack(t);
  EXPECT_EQ(bridge.blockStates[block], GpuAhead);
  EXPECT_TRUE(bridge.fullWordBlocks[block]);
  EXPECT_FALSE(bridge.fullWordBlocks[block + 1]);
  // Reading the block back puts CPU and GPU in step, which ends the full-word mark as well.
  bridge.SyncBlocks(block, block + 1, false);
  EXPECT_FALSE(bridge.fullWordBlocks[block]);
  EXPECT_EQ(bridge.blockStates[block], InStep);
}

TEST_F(CoherenceTest, NothingWrittenBackLeavesTheStatesButEmptiesTheDirtyRange) {
  // The renderer reports that it wrote nothing. The blocks must then stay in step, or a later sync
  // would fetch data that was never written; the dirty range is emptied all the same.
  renderer->targetToMemoryAnswer = false;
  GpuTarget& t = Drawn({12});
  bridge.WriteBack(t);
  EXPECT_EQ(bridge.writeBacks, 0u);
  for (uint32_t b = 0; b < kBlockCount; ++b) ASSERT_EQ(bridge.blockStates[b], InStep);
  EXPECT_EQ(t.dirtyFirst, kNoBlock);
  EXPECT_EQ(t.dirtyEnd, 0u);
}

TEST_F(CoherenceTest, DepthWriteBackUsesTheDepthCall) {
  GpuTarget& t = MakeTarget(0x80, 10, 0x30, 640, 448, 1);
  t.writeBackPending = 1;
  t.drawnWidth = 640;
  t.drawnHeight = 448;
  t.dirtyFirst = t.firstBlock;
  // 320 blocks are one page row, so rows 0 to 32 go back, over all 640 columns since no page bit
  // is set.
  t.dirtyEnd = t.firstBlock + 320;
  bridge.WriteBack(t);
  ASSERT_EQ(renderer->Count("DepthToMemory"), 1u);
  EXPECT_EQ(renderer->Named("DepthToMemory")[0].args,
            (std::vector<uint64_t>{0x80, 640, 448, 10, 0x30, 640, 32, 0, 0}));
}

TEST_F(CoherenceTest, SyncBlocksReadsBackEachRunAndStopsAtTheMemoryEnd) {
  // Neighbouring blocks form one run: 10-11, 20, 30-32 and 0x3FFF make four reads and 2 + 1 + 3 +
  // 1 = 7 blocks. The requested end 0x5000 is cut to 0x4000.
  for (uint32_t b : {10u, 11u, 20u, 30u, 31u, 32u, 0x3FFFu}) bridge.blockStates[b] = GpuAhead;
  std::memset(renderer->gpuMemory.get() + 20 * 256, 0x77, 256);
  // The reason set here selects the per-reason counter to which the blocks are added.
  bridge.readBackReason = ReadBackWrite;
  bridge.SyncBlocks(0, 0x5000, false);
  EXPECT_EQ(renderer->Named("MemoryRead"),
            (std::vector<RendererCall>{{"MemoryRead", {10, 12}},
                                       {"MemoryRead", {20, 21}},
                                       {"MemoryRead", {30, 33}},
                                       {"MemoryRead", {0x3FFF, 0x4000}}}));
  EXPECT_EQ(gs.localMemory[20 * 256 + 7], 0x77);
  EXPECT_EQ(bridge.blocksToCpu, 7u);
  EXPECT_EQ(bridge.blocksToCpuByReason[ReadBackWrite], 7u);
  renderer->calls.clear();
  bridge.blockStates[5] = GpuAhead;
  // A range starting at the memory's end and an empty range cause no read, even with block 5
  // waiting right before the latter.
  bridge.SyncBlocks(0x4000, 0x4100, false);
  bridge.SyncBlocks(6, 6, false);
  EXPECT_TRUE(renderer->calls.empty());
}

TEST_F(CoherenceTest, SyncBlocksUploadsCpuRuns) {
  for (uint32_t b : {1u, 2u, 9u}) bridge.blockStates[b] = CpuAhead;
  bridge.blockStates[5] = GpuAhead;
  // In this direction GPU-ahead blocks are left alone: block 5 lies in the range but is neither
  // uploaded nor changed.
  bridge.SyncBlocks(0, 16, true);
  EXPECT_EQ(renderer->calls,
            (std::vector<RendererCall>{{"MemoryWrite", {1, 3}}, {"MemoryWrite", {9, 10}}}));
  EXPECT_EQ(bridge.blockStates[5], GpuAhead);
  EXPECT_EQ(bridge.blocksFromCpu, 3u);
}

TEST_F(CoherenceTest, ThreeReadBackRunsMakeOneMergedIntervalWhileProfiling) {
  testing::EnableProfile();
  ProfileFrame(0);
  ASSERT_TRUE(ProfileRecording());
  // A clock that moves 1 us a reading: each read-back lasts 1 us and follows the last one's end
  // by 1 us, inside the merge gap.
  static uint64_t now = platform::MonotonicNs();
  // The clock is static so that the lambda can use it without a capture.
  SetSyncClock([] { return now += 1000; });
  for (uint32_t b : {100u, 200u, 300u}) bridge.blockStates[b] = GpuAhead;
  bridge.readBackReason = ReadBackRead;
  ThreadTimeline& timeline = ThreadProfile();
  // The timeline may already hold events, so only those added from here on are examined.
  const uint64_t before = timeline.Count();
  bridge.SyncBlocks(0, 400, false);
  EXPECT_EQ(renderer->Count("MemoryRead"), 3u);
  std::vector<ProfileEvent> added;
  for (uint64_t i = before; i < timeline.Count(); ++i) added.push_back(timeline.At(i));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_STREQ(added[0].name, "GPU to CPU: a read");
  // Counted from the starting time, the reads run from 1 to 2, 3 to 4 and 5 to 6 us; merged, that
  // is 1 to 6, or 5000 ns.
  EXPECT_EQ(added[0].end - added[0].start, 5000u);  // three intervals and the two gaps
  // Taken out again so that later tests in the same process do not get the counting clock.
  SetSyncClock(nullptr);
  StopProfileRecording();
}

}  // namespace
}  // namespace ps2host
