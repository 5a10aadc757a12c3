// Targets against a recording renderer: reload decisions and partial rows, draw marks and what
// they tell other targets, containing targets, reload marks and where GPU data lies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu_bridge/gpu_bridge.h"
#include "platform/process.h"
#include "tests/gpu_bridge/recording_renderer.h"

namespace ps2host {
namespace {

using testing::BridgeFixture;
using testing::RendererCall;

// Drives the bridge's targets through Reload, MarkDrawn, MarkForReload, WriteBack and Containing,
// then compares the recorded renderer calls and the targets' own fields. MarkDrawn leaves pixels
// pending in one target and marks others that share its memory; Reload later turns such marks into
// write-backs and whole or partial loads. Block states, epoch, generation and draw counts are
// shared state, so several tests clear the recorded calls after their set-up and check what the
// next call adds. A page is 32 blocks, and ten pages of 64 by 32 pixels make one page row of a
// 640-pixel-wide 32-bit target.
class TargetsTest : public ::testing::Test, public BridgeFixture {};

// The mask is an array of 64-bit words: page 70 is bit 6 of word 1. The page must lie within the
// mask.
bool Bit(const PageMask& mask, uint32_t page) { return (mask[page >> 6] >> (page & 63) & 1) != 0; }

TEST_F(TargetsTest, FreshReloadUploadsCpuBlocksAndLoadsTheWholeImageOnce) {
  bridge.blockStates[0x20 * 32 + 5] = CpuAhead;
  bridge.blockStates[0x20 * 32 + 6] = CpuAhead;
  // The last two arguments give the rows needed now and whether stale rows beyond them may wait.
  // Block ranges have an exclusive end, so blocks 0x405 and 0x406 go up as one run ending at
  // 0x407, before the load that reads them.
  GpuTarget* t = bridge.Reload(0x20, 10, 0x00, 0, 640, 448, 448, true);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->firstBlock, 0x400u);
  // 448 rows are 14 page rows of ten pages, so the end is page 0x20 + 140, times 32 blocks.
  EXPECT_EQ(t->fullEndBlock, (0x20u + 10 * 14) * 32);
  EXPECT_EQ(renderer->calls, (std::vector<RendererCall>{{"MemoryWrite", {0x405, 0x407}},
                                                        {"SetReloadMode", {0}},
                                                        {"MemoryToTarget", {0x20, 10, 0, 640, 448}},
                                                        {"SetReloadMode", {0}}}));
  EXPECT_EQ(bridge.blockStates[0x405], InStep);
  EXPECT_EQ(t->reloads[0], 1u);
  EXPECT_FALSE(t->needsReload);
  renderer->calls.clear();
  // With no stale mark left, a second request finds the same record and has nothing to ask of the
  // renderer.
  EXPECT_EQ(bridge.Reload(0x20, 10, 0x00, 0, 640, 448, 448, true), t);
  EXPECT_TRUE(renderer->calls.empty());
}

TEST_F(TargetsTest, StaleRowsAndPageColumnsGiveAPartialReload) {
  GpuTarget& t = MakeTarget(0x20, 10, 0x00, 640, 448);
  // Page row 3, columns 2 and 3.
  PageMask mask{};
  for (uint32_t p : {0x20u + 30 + 2, 0x20u + 30 + 3}) mask[p >> 6] |= 1ull << (p & 63);
  // A page row is 10 x 32 = 320 blocks, so this range is page row 3, pixel rows 96 to 128. The
  // mask narrows it to pixel columns 128 to 256. The renderer call takes a first row and a row
  // count (96, 32), but a first and an end column.
  t.MarkForReload(2, t.firstBlock + 3 * 320, t.firstBlock + 4 * 320, &mask, false);
  EXPECT_EQ(t.reloadRowFirst, 96u);
  EXPECT_EQ(t.reloadRowEnd, 128u);
  bridge.Reload(0x20, 10, 0x00, 0, 640, 448, 448, false);
  EXPECT_EQ(renderer->Named("MemoryToTargetRows"),
            (std::vector<RendererCall>{
                {"MemoryToTargetRows", {0x20, 10, 0, 640, 448, 96, 32, 128, 256}}}));
  EXPECT_EQ(t.reloads[2], 1u);
  EXPECT_EQ(t.reloadPages, PageMask{});
}

TEST_F(TargetsTest, NeededRowsOnlyWaitsUntilTheStaleRowsAreNeeded) {
  GpuTarget& t = MakeTarget(0x20, 10, 0x00, 640, 448);
  t.MarkForReload(1, t.firstBlock + 5 * 320, t.firstBlock + 6 * 320, nullptr, false);
  EXPECT_EQ(t.reloadRowFirst, 160u);
  // The stale rows start at 160. A need of 100 rows does not reach them, so the mark stays and
  // nothing is loaded; a need of 200 does, and the whole stale page row is loaded, over all 640
  // columns because the mark had no page mask.
  bridge.Reload(0x20, 10, 0x00, 0, 640, 448, 100, true);
  EXPECT_TRUE(t.needsReload);
  EXPECT_EQ(renderer->Count("MemoryToTargetRows"), 0u);
  bridge.Reload(0x20, 10, 0x00, 0, 640, 448, 200, true);
  EXPECT_FALSE(t.needsReload);
  EXPECT_EQ(renderer->Named("MemoryToTargetRows")[0].args,
            (std::vector<uint64_t>{0x20, 10, 0, 640, 448, 160, 32, 0, 640}));
}

TEST_F(TargetsTest, ReloadWritesBackAnotherTargetOverItFirst) {
  GpuTarget& a = MakeTarget(0x00, 10, 0x00, 640, 448);
  GpuTarget& b = MakeTarget(0x20, 10, 0x02, 640, 448);
  bridge.MarkDrawn(b, 0, 64, 64, 0);  // b's first page row
  // As if a had been reloaded since: only the overlap check finds b's pixels now.
  a.needsReload = 0;
  a.reloadPages = {};
  renderer->calls.clear();
  // b's new pixels are not in memory until b is written back, so TargetToMemory has to precede a's
  // load; otherwise a would be filled from the older contents.
  bridge.Reload(0x00, 10, 0x00, 0, 640, 448, 448, false);
  ASSERT_GE(renderer->calls.size(), 2u);
  EXPECT_EQ(renderer->calls[0].name, "TargetToMemory");
  // Index 3 counts reloads caused by this overlap check, apart from a first load (0) and from
  // marks (1 and 2).
  EXPECT_EQ(a.reloads[3], 1u);
  EXPECT_FALSE(b.writeBackPending);
  // The data came from a 16-bit target: the reload ran in the renderer's reload mode.
  EXPECT_EQ(renderer->Named("SetReloadMode")[0].args, std::vector<uint64_t>{1});
}

TEST_F(TargetsTest, DrawsInsideTheMarkedPageRaiseNothing) {
  GpuTarget& t = MakeTarget(0x00, 10, 0x00, 640, 448);
  bridge.MarkDrawn(t, 0, 10, 10, 0);
  const uint64_t epoch = GpuSyncEpoch.load();
  const uint64_t generation = bridge.targetGeneration;
  // Columns 20 to 60 and rows 5 to 30 stay within page 0, which the first draw has already marked.
  // The draw is still counted and stamped in markedAt, but neither the epoch nor the generation
  // moves.
  bridge.MarkDrawn(t, 20, 60, 30, 5);
  EXPECT_EQ(GpuSyncEpoch.load(), epoch);
  EXPECT_EQ(bridge.targetGeneration, generation);
  EXPECT_EQ(t.markedAt, bridge.draws);
  EXPECT_EQ(bridge.draws, 2u);
  bridge.MarkDrawn(t, 64, 70, 10, 0);  // the next page column
  EXPECT_GT(GpuSyncEpoch.load(), epoch);
  EXPECT_GT(bridge.targetGeneration, generation);
  EXPECT_TRUE(Bit(t.dirtyPages, 0) && Bit(t.dirtyPages, 1));
  // The dirty block range is kept in whole page rows: two drawn pages still give 0 to 320, all ten
  // pages of the row. Which of them were drawn is told by dirtyPages.
  EXPECT_EQ(t.dirtyFirst, 0u);
  EXPECT_EQ(t.dirtyEnd, 320u);
}

TEST_F(TargetsTest, UnfilledRecordTakesNoDrawMark) {
  // TargetFor alone yields a record that no reload has filled. A draw on it must leave nothing
  // pending, and it is not even counted.
  GpuTarget& t = bridge.TargetFor(GpuTargetKey{0, 0x00, 10, 0x40});
  bridge.MarkDrawn(t, 0, 64, 32, 0);
  EXPECT_FALSE(t.writeBackPending);
  EXPECT_EQ(t.dirtyPages, PageMask{});
  EXPECT_EQ(bridge.draws, 0u);
}

TEST_F(TargetsTest, DrawOverAnotherTargetsRowsInUseMarksItStaleElseOnlyOnGrowth) {
  // B at base 0x20 uses 64 rows (page rows at 0x20 and 0x2A) of 448.
  GpuTarget& a = MakeTarget(0x00, 10, 0x00, 640, 448);
  // 64 needed rows are two page rows, so the part in use ends 20 pages past the base although the
  // target is 448 rows high.
  GpuTarget* b = bridge.Reload(0x20, 10, 0x00, 0, 640, 448, 64, false);
  renderer->calls.clear();
  ASSERT_EQ(b->usedEndBlock, (0x20u + 20) * 32);
  // A's page row 3 (blocks 0x3C0..0x500) lies on B's first page row.
  bridge.MarkDrawn(a, 0, 64, 4 * 32, 3 * 32);
  // The overlap is judged on the block range, not on the drawn page. Column 0 of a's row 3 is page
  // 30, just below b's first page 32, yet the range up to 0x500 reaches b's blocks from 0x400.
  EXPECT_TRUE(b->needsReload);
  EXPECT_EQ(b->reloadWhy, 2);
  EXPECT_FALSE(b->reloadOnGrowth);
  bridge.Reload(0x20, 10, 0x00, 0, 640, 448, 64, false);
  EXPECT_FALSE(b->needsReload);
  // A's page row 10 lies on B's page row 7, beyond its rows in use.
  bridge.MarkDrawn(a, 0, 64, 11 * 32, 10 * 32);
  EXPECT_FALSE(b->needsReload);
  EXPECT_TRUE(b->reloadOnGrowth);
  renderer->calls.clear();
  // Going from 64 to 300 needed rows is what turns reloadOnGrowth into a reload, counted under
  // index 1.
  bridge.Reload(0x20, 10, 0x00, 0, 640, 448, 300, false);
  EXPECT_EQ(b->reloads[1], 1u);
  EXPECT_EQ(renderer->Named("MemoryToTarget").size(), 1u);  // whole
}

TEST_F(TargetsTest, ContainingFindsWholePageRowsAndColumnsWhenAsked) {
  GpuTarget& big = MakeTarget(0x00, 10, 0x00, 640, 448);
  big.drawnToBlock = 0x1000;
  uint32_t rows = 0;
  uint32_t columns = 0;
  ::testing::internal::CaptureStderr();
  // Page 0x14 is 20 pages in, exactly two page rows of ten, hence 64 rows down with no column
  // offset.
  EXPECT_EQ(bridge.Containing(0x14, 10, 0x00, &rows, nullptr, 0), &big);
  EXPECT_EQ(rows, 64u);
  // The capture spans both calls, so the exact text below also checks that a repeated find is not
  // reported again.
  EXPECT_EQ(bridge.Containing(0x14, 10, 0x00, &rows, nullptr, 0), &big);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said, "[gpu] 14/10/00 drawn inside 0, 64 rows down\n");
  // Page 0x15 lies one page to the right of that row's start. Without a column pointer such an
  // offset cannot be returned, so nothing is found; with one, the answer is 64 rows and 64
  // columns.
  EXPECT_EQ(bridge.Containing(0x15, 10, 0x00, &rows, nullptr, 0), nullptr);
  EXPECT_EQ(bridge.Containing(0x15, 10, 0x00, &rows, &columns, 0), &big);
  EXPECT_EQ(rows, 64u);
  EXPECT_EQ(columns, 64u);
  // 448 rows high: nothing 448 rows down, nor a buffer needing more rows than remain.
  EXPECT_EQ(bridge.Containing(0x8C, 10, 0x00, &rows, nullptr, 0), nullptr);
  // 64 rows down, 448 - 64 = 384 rows remain: a need of 400 fails and one of 384 just fits.
  EXPECT_EQ(bridge.Containing(0x14, 10, 0x00, &rows, nullptr, 400), nullptr);
  EXPECT_EQ(bridge.Containing(0x14, 10, 0x00, &rows, nullptr, 384), &big);
  EXPECT_EQ(bridge.Containing(0x14, 8, 0x00, &rows, nullptr, 0), nullptr);  // other width
}

TEST_F(TargetsTest, ContainingIsOffWithItsVariable) {
  platform::SetEnvironment("PS2HOST_GPU_NO_CONTAINING", "1");
  GpuTarget& big = MakeTarget(0x00, 10, 0x00, 640, 448);
  big.drawnToBlock = 0x1000;
  uint32_t rows = 0;
  EXPECT_EQ(bridge.Containing(0x10, 10, 0x00, &rows, nullptr, 0), nullptr);
}

TEST_F(TargetsTest, MarkForReloadRowsPagesAndAccumulation) {
  GpuTarget t;
  t.base = 0x08;
  t.fbw = 10;
  t.psm = 0x00;
  t.firstBlock = 0x100;
  t.needsReload = 0;
  // 64 blocks are two pages, so without a mask the bits of pages 8 and 9 are set. Rows round out
  // to the page row: two pages of ten still make rows 0 to 32.
  t.MarkForReload(1, 0x100, 0x140, nullptr, false);
  EXPECT_EQ(t.reloadRowFirst, 0u);
  EXPECT_EQ(t.reloadRowEnd, 32u);
  EXPECT_TRUE(Bit(t.reloadPages, 8) && Bit(t.reloadPages, 9));
  EXPECT_FALSE(Bit(t.reloadPages, 7) || Bit(t.reloadPages, 10));

  GpuTarget u = t;
  u.needsReload = 0;
  u.reloadPages = {};
  // This mark covers page row 1, rows 32 to 64, and the next touches one block of page row 0.
  // Together they give rows 0 to 64, the reason stays 2, and scaledReload ends false because the
  // second mark passes false.
  u.MarkForReload(2, 0x100 + 320, 0x100 + 640, nullptr, true);
  u.MarkForReload(1, 0x100, 0x101, nullptr, false);
  EXPECT_EQ(u.reloadWhy, 2);
  EXPECT_EQ(u.reloadRowFirst, 0u);
  EXPECT_EQ(u.reloadRowEnd, 64u);
  EXPECT_FALSE(u.scaledReload);

  GpuTarget w = t;
  w.needsReload = 0;
  // A range that begins below the target's first block 0x100 and runs to 0xFFFFFFFF marks
  // everything: all pages, and a row end that sets no limit.
  w.MarkForReload(1, 0x50, 0xFFFFFFFF, nullptr, false);
  EXPECT_EQ(w.reloadPages, kAllPages);
  EXPECT_EQ(w.reloadRowFirst, 0u);
  EXPECT_EQ(w.reloadRowEnd, 0xFFFFFFFFu);
}

// A 24-bit target has no data in the top byte of a word, so formats that read just that byte
// (PSMT8H, PSMT4HL, PSMT4HH) must not count it as GPU data, while PSMT8 must. The answer has to be
// the same before a write-back, when the pixels are pending in the target, and after it, when the
// block states and full-word bits describe them.
TEST_F(TargetsTest, GpuDataInFollowsTheTopByteRules) {
  struct Case {
    const char* name;
    uint32_t targetPsm;
    bool writtenBack;  // else still pending in the target
    uint32_t readerPsm;
    bool expected;
  };
  const Case cases[] = {
      {"PSMT8H over a pending PSMCT24 target", 0x01, false, 0x1B, false},
      {"PSMT8 over a pending PSMCT24 target", 0x01, false, 0x13, true},
      {"PSMT8H over a written-back PSMCT24 target", 0x01, true, 0x1B, false},
      {"PSMT8 over a written-back PSMCT24 target", 0x01, true, 0x13, true},
      {"PSMT4HH over a written-back PSMCT32 target", 0x00, true, 0x2C, true},
      {"PSMT4HL over a pending PSMZ24 target", 0x31, false, 0x24, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge.targets.clear();
    // Cleared together with the targets so that no pointer to the previous case's target remains.
    bridge.lastReloadTarget = nullptr;
    bridge.blockStates.fill(InStep);
    std::fill(bridge.fullWordBlocks.begin(), bridge.fullWordBlocks.end(), false);
    GpuTarget& t = MakeTarget(0x10, 10, c.targetPsm, 640, 448);
    bridge.MarkDrawn(t, 0, 640, 448, 0);
    if (c.writtenBack) bridge.WriteBack(t);
    EXPECT_EQ(bridge.GpuDataIn(0x200, 0x300, c.readerPsm), c.expected);
    // Page 0x10 starts at block 0x200 and range ends are exclusive, so a range that stops there
    // does not touch the target.
    EXPECT_FALSE(bridge.GpuDataIn(0x100, 0x200, c.readerPsm));
  }
}

TEST_F(TargetsTest, SetInternalResolutionWritesBackAndResetsEveryTarget) {
  GpuTarget& a = MakeTarget(0x00, 10, 0x00, 640, 448);
  GpuTarget& b = MakeTarget(0x80, 10, 0x00, 640, 448);
  bridge.MarkDrawn(a, 0, 64, 32, 0);
  bridge.Reload(0x80, 10, 0x00, 0, 640, 448, 448, false);
  renderer->calls.clear();
  ::testing::internal::CaptureStderr();
  // Just two calls come for two targets, since only a has pixels pending. They go back before
  // SetScale, and no load follows at once: both targets are marked whole for their next Reload.
  bridge.SetInternalResolution(1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[gpu] internal resolution: 1x\n");
  ASSERT_EQ(renderer->calls.size(), 2u);
  EXPECT_EQ(renderer->calls[0].name, "TargetToMemory");
  EXPECT_EQ(renderer->calls[1], (RendererCall{"SetScale", {1}}));
  for (GpuTarget* t : {&a, &b}) {
    EXPECT_TRUE(t->needsReload);
    EXPECT_FALSE(t->writeBackPending);
    EXPECT_EQ(t->reloadPages, kAllPages);
    EXPECT_EQ(t->reloadRowEnd, 0xFFFFFFFFu);
    EXPECT_EQ(t->generationStamp, 0u);
  }
}

TEST(TargetPageMaskTest, SampledPagesFollowTheCoordinatesAndWrapModes) {
  GpuTarget t;
  t.fbw = 10;
  t.psm = 0x00;
  t.firstBlock = 0;
  ps2gpu::GsVertex v[2];
  v[0].s = 0.25f;
  v[0].t = 0.0f;
  v[0].q = 1;
  v[1].s = 0.3f;
  v[1].t = 0.05f;
  v[1].q = 1;
  PageMask mask{};
  // 512 x 512 texture, repeat: texels 127..155 by 0..27 -> page column 1 and 2, page row 0.
  ASSERT_TRUE(t.SampledPageMask(0, 512, 512, v, 2, &mask));
  // 0.25 x 512 is texel 128, the first of page column 2; column 1 is in the mask because the range
  // is widened to texel 127. Page 3 would need texel 192 and page 10 row 32.
  EXPECT_TRUE(Bit(mask, 1) && Bit(mask, 2));
  EXPECT_FALSE(Bit(mask, 0) || Bit(mask, 3) || Bit(mask, 10));
  EXPECT_FALSE(t.SampledPageMask(0x2, 512, 512, v, 2, &mask));  // region clamp
  // The coordinates are divided by q, so with a zero q there is no range to compute and the answer
  // is false.
  v[1].q = 0;
  EXPECT_FALSE(t.SampledPageMask(0, 512, 512, v, 2, &mask));
  // 640 by 64 pixels are two page rows of ten, pages 0 to 19.
  const PageMask whole = TargetPageMask(t, 640, 64);
  EXPECT_TRUE(Bit(whole, 0) && Bit(whole, 9) && Bit(whole, 10) && Bit(whole, 19));
  EXPECT_FALSE(Bit(whole, 20));
}

}  // namespace
}  // namespace ps2host
