// The software renderer's queue rules, pool, rasterisers, pixel pipeline and CLUT loads, one rule
// at a time on a model driven by register writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "gs/gs_model.h"
#include "gs/software_draw.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "tests/gs/gs_scene.h"

namespace ps2host::gs {
namespace {

using namespace testing;  // NOLINT: the scene helpers

constexpr uint64_t kSprite = 6, kTriangle = 3, kTme = 0x10, kAbe = 0x40, kFst = 0x100;

class SoftwareDrawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 64-wide PSMCT32 frame at block 0, no Z.
    for (auto [id, value] :
         std::vector<std::pair<uint32_t, uint64_t>>{{kFrame, FrameReg(0, 1, kPsmCt32)},
                                                    {kZbuf, ZbufReg(40, kPsmZ32, true)},
                                                    {kScissor, ScissorReg(0, 63, 0, 63)},
                                                    {kTest, 0}}) {
      gs.WriteRegister(id, value);
    }
  }
  uint32_t Pixel(uint32_t x, uint32_t y, uint32_t psm = kPsmCt32) {
    gs.FinishJobs();
    return ReadPixel(gs, 0, 1, x, y, psm);
  }
  void Sprite(int x0, int y0, int x1, int y1, uint64_t rgba, uint64_t prim = kSprite) {
    gs.WriteRegister(kPrim, prim);
    gs.WriteRegister(kRgbaq, rgba);
    gs.WriteRegister(kXyz2, Xyz(x0, y0, 0));
    gs.WriteRegister(kXyz2, Xyz(x1, y1, 0));
  }
  // The frame's pixels with the given value, as (x, y) bounds.
  std::tuple<int, int, int, int> Bounds(uint32_t value) {
    int minX = 99, minY = 99, maxX = -1, maxY = -1;
    for (int y = 0; y < 64; ++y) {
      for (int x = 0; x < 64; ++x) {
        if (Pixel(x, y) != value) continue;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
    return {minX, minY, maxX, maxY};
  }
  Gs gs;
};

TEST_F(SoftwareDrawTest, SpriteCoversPixelsByTheirTopLeftRule) {
  Sprite(0, 0, 16 * 16, 16 * 16, Rgba(1, 2, 3, 4));
  EXPECT_EQ(Bounds(0x04030201), std::make_tuple(0, 0, 15, 15));
  Sprite(16 * 16 + 8, 16 * 16 + 8, 8, 8, Rgba(5, 6, 7, 8));
  EXPECT_EQ(Bounds(0x08070605), std::make_tuple(1, 1, 16, 16));
}

// Additive blending over a zero frame: every covered pixel holds the colour once, never twice.
TEST_F(SoftwareDrawTest, SharedEdgesDrawEachPixelOnce) {
  gs.WriteRegister(kAlpha, AlphaReg(0, 2, 2, 1, 0x80));  // Cs + Cd
  gs.WriteRegister(kPrim, kTriangle | kAbe);
  gs.WriteRegister(kRgbaq, Rgba(1, 0, 0, 0x80));
  const auto vertex = [&](int x16, int y16) { gs.WriteRegister(kXyz2, Xyz(x16, y16, 0)); };
  // A square cut into two triangles, and a triangle beside its mirror image.
  for (auto [x, y] :
       std::vector<std::pair<int, int>>{{4, 4}, {36, 4}, {4, 36}, {36, 4}, {36, 36}, {4, 36}}) {
    vertex(x * 16, y * 16);
  }
  for (auto [x, y] : std::vector<std::pair<int, int>>{
           {62, 40}, {50, 44}, {56, 60}, {50, 44}, {38, 40}, {56, 60}}) {
    vertex(x * 16 + 5, y * 16 + 3);
  }
  int square = 0;
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      const uint32_t red = Pixel(x, y) & 0xFF;
      ASSERT_LE(red, 1u) << x << "," << y;
      if (x < 38) square += static_cast<int>(red);
    }
  }
  EXPECT_EQ(square, 32 * 32);
}

TEST_F(SoftwareDrawTest, PointIsShadedOnceUnderBlending) {
  gs.WriteRegister(kAlpha, AlphaReg(0, 2, 2, 1, 0x80));  // Cs + Cd
  gs.WriteRegister(kPrim, 0 | kAbe);
  gs.WriteRegister(kRgbaq, Rgba(10, 0, 0, 0x80));
  gs.WritePixel(0, 1, 5, 7, kPsmCt32, 20);
  gs.WriteRegister(kXyz2, Xyz(5 * 16, 7 * 16, 0));
  EXPECT_EQ(Pixel(5, 7) & 0xFF, 30u);
}

TEST_F(SoftwareDrawTest, QueueIsDrawnAtItsLimitWithoutAReader) {
  gs.WriteRegister(kPrim, 0);
  gs.WriteRegister(kRgbaq, Rgba(9, 9, 9, 9));
  for (int i = 0; i < 1023; ++i) gs.WriteRegister(kXyz2, Xyz(i % 64 * 16, i / 64 * 16, 0));
  EXPECT_EQ(gs.jobs.size(), 1023u);
  EXPECT_EQ(gs.pixelsWritten.load(), 0u);
  gs.WriteRegister(kXyz2, Xyz(0, 20 * 16, 0));
  EXPECT_TRUE(gs.jobs.empty());
  EXPECT_EQ(gs.pixelsWritten.load(), 1024u);
}

TEST_F(SoftwareDrawTest, TextureReadingTheFrameIsDrawnAtOnceAfterTheQueue) {
  Sprite(0, 0, 8 * 16, 8 * 16, Rgba(0x11, 0x22, 0x33, 0x44));
  ASSERT_EQ(gs.jobs.size(), 1u);
  // Decal of the frame itself, shifted 8 pixels: must see the first sprite.
  gs.WriteRegister(kTex0, Tex0(0, 1, kPsmCt32, 6, 6, 1, 1));
  gs.WriteRegister(kPrim, kSprite | kTme | kFst);
  gs.WriteRegister(kUv, 0);
  gs.WriteRegister(kXyz2, Xyz(8 * 16, 0, 0));
  gs.WriteRegister(kUv, Uv16(8 * 16, 8 * 16));
  gs.WriteRegister(kXyz2, Xyz(16 * 16, 8 * 16, 0));
  EXPECT_TRUE(gs.jobs.empty());
  EXPECT_EQ(ReadPixel(gs, 0, 1, 12, 3, kPsmCt32), 0x44332211u);
}

// A queued sprite reads blocks 64 on (past its own frame); a later sprite drawing there must wait
// for it, or the first one's rows could read the second one's pixels.
TEST_F(SoftwareDrawTest, DrawingIntoAQueuedTextureDrawsTheQueueFirst) {
  gs.WritePixel(64, 1, 3, 3, kPsmCt32, 0x55667788u);
  gs.WriteRegister(kTex0, Tex0(64, 1, kPsmCt32, 6, 5, 1, 1));
  gs.WriteRegister(kPrim, kSprite | kTme | kFst);
  gs.WriteRegister(kUv, 0);
  gs.WriteRegister(kXyz2, Xyz(0, 0, 0));
  gs.WriteRegister(kUv, Uv16(8 * 16, 8 * 16));
  gs.WriteRegister(kXyz2, Xyz(8 * 16, 8 * 16, 0));
  ASSERT_EQ(gs.jobs.size(), 1u);
  gs.WriteRegister(kFrame, FrameReg(2, 1, kPsmCt32));
  Sprite(0, 0, 8 * 16, 8 * 16, Rgba(1, 2, 3, 4));
  EXPECT_EQ(gs.jobs.size(), 1u);
  gs.FinishJobs();
  EXPECT_EQ(ReadPixel(gs, 0, 1, 3, 3, kPsmCt32), 0x55667788u);
  EXPECT_EQ(ReadPixel(gs, 64, 1, 3, 3, kPsmCt32), 0x04030201u);
}

// A depth buffer written inside the job's own frame under another layout is reached from rows of
// other bands: the job is drawn at once, whole; a depth buffer elsewhere queues as before.
TEST_F(SoftwareDrawTest, ADepthBufferInsideItsOwnFrameIsDrawnAtOnce) {
  gs.WriteRegister(kZbuf, ZbufReg(0, kPsmZ32, false));
  gs.WriteRegister(kTest, TestReg(0, 0, 0, 0, 0, 0, 1, 1));
  Sprite(0, 0, 64 * 16, 64 * 16, Rgba(1, 2, 3, 4));
  EXPECT_TRUE(gs.jobs.empty());
  gs.WriteRegister(kZbuf, ZbufReg(40, kPsmZ32, false));
  Sprite(0, 0, 64 * 16, 64 * 16, Rgba(1, 2, 3, 4));
  EXPECT_EQ(gs.jobs.size(), 1u);
}

// Columns past the frame's width lie in the pages of the next page row, which other bands draw:
// a sprite reaching there is drawn at once, whole; one within the width queues as before.
TEST_F(SoftwareDrawTest, ColumnsPastTheFrameWidthAreDrawnAtOnce) {
  gs.WriteRegister(kScissor, ScissorReg(0, 127, 0, 63));
  Sprite(0, 0, 40 * 16, 8 * 16, Rgba(1, 2, 3, 4));
  EXPECT_EQ(gs.jobs.size(), 1u);
  Sprite(0, 0, 96 * 16, 4 * 16, Rgba(5, 6, 7, 8));
  EXPECT_TRUE(gs.jobs.empty());
  // Column 70 of row 2 is column 6 of row 34.
  EXPECT_EQ(Pixel(6, 34), 0x08070605u);
  EXPECT_EQ(Pixel(6, 5), 0x04030201u);
}

// Rows 32 to 63 hold the frame's second page row (blocks 32 on): a sprite drawing rows 0 to 7
// from there reads nothing it writes, so it waits in the queue with the rest.
TEST_F(SoftwareDrawTest, TextureFromRowsThePrimitiveDoesNotWriteIsQueued) {
  Sprite(0, 40 * 16, 8 * 16, 48 * 16, Rgba(0x11, 0x22, 0x33, 0x44));
  gs.WriteRegister(kTex0, Tex0(32, 1, kPsmCt32, 6, 5, 1, 1));
  gs.WriteRegister(kPrim, kSprite | kTme | kFst);
  gs.WriteRegister(kUv, 0);
  gs.WriteRegister(kXyz2, Xyz(16 * 16, 0, 0));
  gs.WriteRegister(kUv, Uv16(8 * 16, 16 * 16));
  gs.WriteRegister(kXyz2, Xyz(24 * 16, 16 * 16, 0));
  // The first sprite is drawn before this one is queued, as the texture holds it.
  EXPECT_EQ(gs.pixelsWritten.load(), 64u);
  EXPECT_EQ(gs.jobs.size(), 1u);
  EXPECT_EQ(Pixel(20, 10), 0x44332211u);
  EXPECT_EQ(Pixel(20, 3), 0u);
}

TEST(JobPoolTest, WorkerCountFollowsTheProcessors) {
  EXPECT_EQ(JobPool::WorkerCountFor(1), 1u);
  EXPECT_EQ(JobPool::WorkerCountFor(2), 1u);
  EXPECT_EQ(JobPool::WorkerCountFor(3), 2u);
  EXPECT_EQ(JobPool::WorkerCountFor(8), 7u);
  EXPECT_EQ(JobPool::WorkerCountFor(64), 7u);
}

// The processors' own count is that of the processors the process may run on (a pinned run, a
// container's share), taken when the count is asked for, and it replaces a count set before.
TEST(JobPoolTest, TheOwnCountFollowsTheAffinityMask) {
  const uint64_t original = ps2host::platform::ProcessAffinity();
  if (original == 0 || ps2host::platform::UsableProcessorCount() > 64 ||
      std::popcount(original) < 4) {
    GTEST_SKIP() << "mask out of reach or too narrow";
  }
  JobPool::SetWorkerCount(6);
  ASSERT_EQ(JobPool::Get().WorkerCount(), 6u);
  uint64_t three = 0;
  for (uint64_t rest = original; std::popcount(three) < 3; rest &= rest - 1) {
    three |= rest & ~(rest - 1);
  }
  ASSERT_TRUE(ps2host::platform::SetProcessAffinity(three));
  JobPool::SetWorkerCount(0);
  const uint32_t narrowed = JobPool::Get().WorkerCount();
  ASSERT_TRUE(ps2host::platform::SetProcessAffinity(original));
  EXPECT_EQ(narrowed, JobPool::WorkerCountFor(3));
  JobPool::SetWorkerCount(0);
  EXPECT_EQ(JobPool::Get().WorkerCount(),
            JobPool::WorkerCountFor(ps2host::platform::UsableProcessorCount()));
}

TEST(JobPoolTest, EveryPartRunsOnceOverManyTasks) {
  for (uint32_t workers : {1u, 2u, 7u, 3u}) {
    JobPool::SetWorkerCount(workers);
    JobPool& pool = JobPool::Get();
    for (const int parts : {static_cast<int>(workers) + 1, 4 * static_cast<int>(workers) + 4, 1}) {
      for (int round = 0; round < 200; ++round) {
        std::vector<std::atomic<int>> runs(parts);
        pool.Run(parts, [&](int first, int end) {
          for (int part = first; part < end; ++part) runs[part].fetch_add(1);
        });
        for (int part = 0; part < parts; ++part) ASSERT_EQ(runs[part].load(), 1);
      }
    }
  }
  JobPool::SetWorkerCount(0);
}

// A task asking for fewer helpers wakes no more: its parts run on at most that many workers and
// the calling thread (none but the caller for no helpers).
TEST(JobPoolTest, ATaskRunsOnNoMoreWorkersThanItAsksFor) {
  JobPool::SetWorkerCount(7);
  JobPool& pool = JobPool::Get();
  for (const uint32_t helpers : {0u, 1u, 3u}) {
    for (int round = 0; round < 50; ++round) {
      std::mutex lock;
      std::set<std::thread::id> threads;
      std::atomic<int> runs{0};
      pool.Run(
          32,
          [&](int first, int end) {
            // Long enough that idle workers would reach a part if they had been woken.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            runs.fetch_add(end - first);
            const std::lock_guard<std::mutex> guard(lock);
            threads.insert(std::this_thread::get_id());
          },
          helpers);
      ASSERT_EQ(runs.load(), 32);
      ASSERT_LE(threads.size(), helpers + 1);
      if (helpers == 0) {
        ASSERT_EQ(threads.count(std::this_thread::get_id()), 1u);
      }
    }
  }
  JobPool::SetWorkerCount(0);
}

// Sprite rows that only store their colour (screen clears) skip the per-pixel pipeline: each
// case's bytes equal those of the pipeline run pixel by pixel over the same job, page edges and
// buffers in other formats included.
TEST(PlainFillTest, ClearsGiveThePipelinesBytes) {
  struct Case {
    const char* name;
    uint64_t test, zbuf, frame;
    uint32_t fba;
    int x0, y0, x1, y1;  // pixels
  };
  const Case cases[] = {
      {"no depth", 0, ZbufReg(100, kPsmZ32, true), FrameReg(0, 3, kPsmCt32), 0, 0, 0, 150, 70},
      {"depth always, written", TestReg(0, 0, 0, 0, 0, 0, 1, 1), ZbufReg(100, kPsmZ32, false),
       FrameReg(0, 3, kPsmCt32), 0, 5, 3, 130, 41},
      {"depth always, masked", TestReg(0, 0, 0, 0, 0, 0, 1, 1), ZbufReg(100, kPsmZ32, true),
       FrameReg(0, 3, kPsmCt32), 1, 63, 31, 129, 97},
      {"depth always, written to Z16", TestReg(0, 0, 0, 0, 0, 0, 1, 1),
       ZbufReg(100, kPsmZ16, false), FrameReg(0, 3, kPsmCt32), 0, 1, 1, 70, 40},
      {"frame in 16 bits (the pipeline)", 0, ZbufReg(100, kPsmZ32, true), FrameReg(0, 3, kPsmCt16),
       0, 2, 2, 90, 50},
      {"alpha test always", TestReg(1, 1, 0, 0, 0, 0, 0, 0), ZbufReg(100, kPsmZ32, true),
       FrameReg(0, 3, kPsmCt32), 0, 3, 7, 120, 90},
      {"a write mask (the pipeline)", 0, ZbufReg(100, kPsmZ32, true),
       FrameReg(0, 3, kPsmCt32, 0x00FF0000), 0, 0, 0, 64, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JobPool::SetNoWorkers();
    Gs fast, slow;
    for (Gs* gs : {&fast, &slow}) {
      for (uint32_t i = 0; i < Gs::kLocalMemoryBytes; ++i) {
        gs->localMemory.get()[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
      }
      for (auto [id, value] :
           std::vector<std::pair<uint32_t, uint64_t>>{{kFrame, c.frame},
                                                      {kZbuf, c.zbuf},
                                                      {kScissor, ScissorReg(0, 191, 0, 127)},
                                                      {kTest, c.test},
                                                      {kFba, c.fba},
                                                      {kPrim, kSprite},
                                                      {kRgbaq, Rgba(0x12, 0x34, 0x56, 0x78)}}) {
        gs->WriteRegister(id, value);
      }
      gs->WriteRegister(kXyz2, Xyz(c.x0 * 16, c.y0 * 16, 0x01020304));
      gs->WriteRegister(kXyz2, Xyz(c.x1 * 16, c.y1 * 16, 0x0A0B0C0D));
    }
    ASSERT_EQ(slow.jobs.size(), 1u);
    const DrawJob job = slow.jobs.front();
    slow.jobs.clear();
    const Vertex& corner = job.vertices[1];
    for (int y = c.y0; y < c.y1; ++y) {
      for (int x = c.x0; x < c.x1; ++x) {
        ShadePixel(slow, job, x, y, corner.z, corner.r, corner.g, corner.b, corner.a, 0, 0, false,
                   corner.fog, 1.0f);
      }
    }
    const uint64_t slowPixels = TakeThreadPixelCount();
    fast.FinishJobs();
    EXPECT_EQ(std::memcmp(fast.localMemory.get(), slow.localMemory.get(), Gs::kLocalMemoryBytes),
              0);
    EXPECT_EQ(fast.pixelsWritten.load(), slowPixels);
  }
  JobPool::SetWorkerCount(0);
}

// A started task runs while its owner goes on; a later task or a join finishes it first, and a
// join of a ticket already finished does nothing.
TEST(JobPoolTest, AStartedTaskIsFinishedByItsJoinOrTheNextTask) {
  JobPool::SetWorkerCount(3);
  JobPool& pool = JobPool::Get();
  for (int round = 0; round < 200; ++round) {
    std::vector<std::atomic<int>> first(16), second(16);
    const JobPool::Task firstTask = [&](int begin, int end) {
      for (int part = begin; part < end; ++part) first[part].fetch_add(1);
    };
    const uint64_t ticket = pool.Start(16, firstTask, 3);
    pool.Run(16, [&](int begin, int end) {
      // The started task is done before any part of this one runs.
      for (int part = begin; part < end; ++part) {
        ASSERT_EQ(first[part % 16].load(), 1);
        second[part].fetch_add(1);
      }
    });
    EXPECT_TRUE(pool.Finished(ticket));
    pool.Join(ticket);
    const uint64_t next = pool.Start(16, firstTask, 3);
    pool.Join(next);
    EXPECT_TRUE(pool.Finished(next));
    for (int part = 0; part < 16; ++part) {
      ASSERT_EQ(first[part].load(), 2);
      ASSERT_EQ(second[part].load(), 1);
    }
  }
  JobPool::SetWorkerCount(0);
}

// Posted tasks and started ones wake only the workers they ask for: the others sleep on. The
// pause between tasks lets every worker go back to sleep; a machine too busy for that only
// lowers the count.
TEST(JobPoolTest, ATaskWakesOnlyTheWorkersItAsksFor) {
  JobPool::SetWorkerCount(6);
  JobPool& pool = JobPool::Get();
  for (const bool posted : {true, false}) {
    constexpr int kTasks = 40;
    const uint64_t before = pool.WakeUps();
    std::atomic<int> runs{0};
    for (int task = 0; task < kTasks; ++task) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto count = [&](int first, int end) { runs.fetch_add(end - first); };
      if (posted) {
        pool.Post(8, count, 1);
        pool.Drain();
      } else {
        pool.Run(8, count, 1);
      }
    }
    EXPECT_EQ(runs.load(), 8 * kTasks);
    // One wake a task, with room for the odd spurious one.
    EXPECT_LE(pool.WakeUps() - before, uint64_t{kTasks} * 3 / 2) << (posted ? "posted" : "run");
  }
  JobPool::SetWorkerCount(0);
}

// Queues handed to the workers while the next one is queued: blends that depend on the order of
// every earlier sprite, read back in the middle and at the end, give the bytes one thread gives.
TEST(HandedQueueTest, OrderDependentBlendsMatchOneThread) {
  const auto draw = [](bool pool, std::vector<uint32_t>& reads) {
    if (pool) {
      JobPool::SetWorkerCount(7);
    } else {
      JobPool::SetNoWorkers();
    }
    auto gs = std::make_unique<Gs>();
    for (auto [id, value] : std::vector<std::pair<uint32_t, uint64_t>>{
             {kFrame, FrameReg(0, 1, kPsmCt32)},
             {kScissor, ScissorReg(0, 63, 0, 63)},
             {kTest, 0},
             {kAlpha, AlphaReg(0, 1, 2, 1, 0x80)},  // (Cs - Cd) * As + Cd
             {kColclamp, 1}}) {
      gs->WriteRegister(id, value);
    }
    bool handed = false;
    for (uint32_t i = 0; i < 120; ++i) {
      gs->WriteRegister(kPrim, kSprite | kAbe);
      gs->WriteRegister(kRgbaq, Rgba(i * 7 & 0xFF, i * 13 & 0xFF, i * 29 & 0xFF, 0x20 + i % 0x60));
      const int x = static_cast<int>(i % 5), y = static_cast<int>(i % 3);
      gs->WriteRegister(kXyz2, Xyz(x * 16, y * 16, 0));
      gs->WriteRegister(kXyz2, Xyz((60 + x) * 16, (61 + y) * 16, 0));
      // A queue with enough work goes before its limit (to the workers where there are any);
      // a reader then finds it drawn.
      if (gs->jobs.empty()) {
        handed = true;
        gs->FinishJobs();
        for (uint32_t x = 0; x < 64; ++x)
          reads.push_back(ReadPixel(*gs, 0, 1, x, 63 - x, kPsmCt32));
      }
    }
    gs->FinishJobs();
    EXPECT_TRUE(handed);
    reads.push_back(static_cast<uint32_t>(gs->pixelsWritten.load()));
    for (uint32_t i = 0; i < 64 * 64; ++i) {
      reads.push_back(ReadPixel(*gs, 0, 1, i % 64, i / 64, kPsmCt32));
    }
  };
  std::vector<uint32_t> one, many;
  draw(false, one);
  draw(true, many);
  JobPool::SetWorkerCount(0);
  EXPECT_TRUE(one == many);
}

// Posted tasks overlap, yet each part of a task runs after the same part of every task posted
// before it and never beside it, every part exactly once, over part counts that change between
// rounds (more than the pool posts, which it runs whole) and a Run between posts.
TEST(JobPoolTest, PostedTasksKeepEachPartsOrder) {
  for (uint32_t workers : {1u, 3u, 7u}) {
    JobPool::SetWorkerCount(workers);
    JobPool& pool = JobPool::Get();
    for (int round = 0; round < 60; ++round) {
      const int parts = std::vector<int>{8, 32, JobPool::kMaxPostParts, 96}[round % 4];
      std::vector<std::atomic<int>> last(parts);
      std::atomic<int> misordered{0}, runs{0};
      constexpr int kTasks = 3 * static_cast<int>(JobPool::kPostDepth);
      for (int task = 1; task <= kTasks; ++task) {
        pool.Post(
            parts,
            [&, task](int first, int end) {
              for (int part = first; part < end; ++part) {
                if (last[part].exchange(-task) != task - 1) misordered.fetch_add(1);
                // Some work between, so that a part running beside it would be seen.
                for (int i = 0; i < (part * 37 + task) % 200; ++i) runs.fetch_add(0);
                last[part].store(task);
                runs.fetch_add(1);
              }
            },
            workers);
        if (round % 5 == 4 && task == kTasks / 2) {
          pool.Run(parts, [&](int first, int end) {
            for (int part = first; part < end; ++part) {
              if (last[part].load() != task) misordered.fetch_add(1);
            }
          });
        }
      }
      pool.Drain();
      EXPECT_EQ(pool.PostedInFlight(), 0u);
      ASSERT_EQ(misordered.load(), 0) << "workers " << workers << " parts " << parts;
      ASSERT_EQ(runs.load(), kTasks * parts);
      for (int part = 0; part < parts; ++part) ASSERT_EQ(last[part].load(), kTasks);
    }
  }
  JobPool::SetWorkerCount(0);
}

// A handed queue lists each part's jobs by JobParts: a part missing from the run loses the job's
// rows there, one too many draws them twice under a blend. The parts are checked against the rows
// themselves, band by band (a single part takes every job).
TEST(HandedQueueTest, JobPartsNameThePartsThatHoldTheJobsRows) {
  const auto holds = [](const DrawJob& job, int part, int parts) {
    if (parts < 2) return true;
    for (int y = std::max(job.firstRow, 0); y <= job.lastRow; ++y) {
      if ((y / 8) % parts == part) return true;
    }
    return false;
  };
  struct Case {
    int firstRow, lastRow;
  };
  const Case cases[] = {{0, 0},    {0, 7},     {7, 8},     {-5, 3},  {-9, -1},  {20, 19},
                        {40, 140}, {500, 530}, {440, 447}, {0, 447}, {3, 1000}, {60, 71}};
  for (const int parts : {1, 2, 3, 16, 56, 64}) {
    for (const Case& c : cases) {
      DrawJob job;
      job.firstRow = c.firstRow;
      job.lastRow = c.lastRow;
      const JobPartRun run = JobParts(job, parts);
      ASSERT_LE(run.count, parts);
      std::vector<bool> listed(static_cast<size_t>(parts), false);
      for (int i = 0; i < run.count; ++i)
        listed[static_cast<size_t>((run.first + i) % parts)] = true;
      for (int part = 0; part < parts; ++part) {
        EXPECT_EQ(listed[static_cast<size_t>(part)], holds(job, part, parts))
            << "rows " << c.firstRow << "-" << c.lastRow << ", part " << part << " of " << parts;
      }
    }
  }
}

// A frame of many small and a few large primitives over a 640 x 448 frame, drawn by the pool
// while later queues are handed behind earlier ones, gives the local memory one thread gives:
// blended sprites across band edges depend on the order of each pixel's writers, and sprites
// textured from rows the queues before them drew depend on those being drawn first.
TEST(HandedQueueTest, OverlappingQueuesGiveOneThreadsLocalMemory) {
  const auto draw = [](uint32_t workers) {
    if (workers != 0) {
      JobPool::SetWorkerCount(workers);
    } else {
      JobPool::SetNoWorkers();
    }
    auto gs = std::make_unique<Gs>();
    std::memset(gs->localMemory.get(), 0x5A, Gs::kLocalMemoryBytes);
    for (auto [id, value] : std::vector<std::pair<uint32_t, uint64_t>>{
             {kFrame, FrameReg(0, 10, kPsmCt32)},
             {kScissor, ScissorReg(0, 639, 0, 447)},
             {kTest, 0},
             {kAlpha, AlphaReg(0, 1, 0, 1, 0x80)},  // (Cs - Cd) * As + Cd
             {kColclamp, 1},
             // Rows 0 to 127 of the frame as a 512 x 128 texture, colours modulated.
             {kTex0, Tex0(0, 10, kPsmCt32, 9, 7, 1, 0)},
             {kClamp, 0}}) {
      gs->WriteRegister(id, value);
    }
    const auto sprite = [&](uint64_t prim, int x0, int y0, int x1, int y1, uint64_t rgba) {
      gs->WriteRegister(kPrim, prim);
      gs->WriteRegister(kRgbaq, rgba);
      gs->WriteRegister(kUv, Uv16(0, 0));
      gs->WriteRegister(kXyz2, Xyz(x0 * 16, y0 * 16, 0));
      gs->WriteRegister(kUv, Uv16(static_cast<uint32_t>(x1 - x0) * 16, 127 * 16));
      gs->WriteRegister(kXyz2, Xyz(x1 * 16, y1 * 16, 0));
    };
    for (uint32_t round = 0; round < 6; ++round) {
      for (uint32_t i = 0; i < 600; ++i) {
        const int x = static_cast<int>((i * 37 + round * 11) % 600);
        const int y = static_cast<int>((i * 53) % 120);
        const int size = 6 + static_cast<int>(i % 13);
        sprite(kSprite | kAbe, x, y, x + size, y + size,
               Rgba(i * 7 & 0xFF, i * 13 & 0xFF, i * 29 & 0xFF, 0x20 + (i + round) % 0x60));
        if (i % 150 == 0) {
          sprite(kSprite | kAbe, 0, static_cast<int>(i / 10), 640, static_cast<int>(i / 10) + 90,
                 Rgba(round * 40 & 0xFF, i & 0xFF, 200, 0x30));
        }
      }
      // A queue is handed after this one with work in every band: the copies come first in the
      // next queue, read rows it draws and land in rows far from them, so they are queued.
      sprite(kSprite | kAbe, 0, 0, 640, 128, Rgba(round * 50 & 0xFF, 30, 60, 0x38));
      for (uint32_t i = 0; i < 8; ++i) {
        const int x = static_cast<int>(i * 70), y = 256 + static_cast<int>(i * 9 + round * 3);
        sprite(kSprite | kTme | kFst | kAbe, x, y, x + 120, y + 100,
               Rgba(0x80, 0x80, 0x80, 0x40 + i * 8));
      }
      for (uint32_t i = 0; i < 300; ++i) {
        const int x = static_cast<int>((i * 41) % 620), y = 250 + static_cast<int>((i * 29) % 190);
        sprite(kSprite | kAbe, x, y, x + 9, y + 9, Rgba(i & 0xFF, 90, i * 3 & 0xFF, 0x50));
      }
    }
    gs->FinishJobs();
    std::vector<uint8_t> memory(gs->localMemory.get(),
                                gs->localMemory.get() + Gs::kLocalMemoryBytes);
    memory.resize(memory.size() + 8);
    const uint64_t pixels = gs->pixelsWritten.load();
    std::memcpy(memory.data() + Gs::kLocalMemoryBytes, &pixels, 8);
    return memory;
  };
  const std::vector<uint8_t> one = draw(0);
  for (uint32_t workers : {2u, 7u}) {
    for (int run = 0; run < 3; ++run) {
      EXPECT_TRUE(draw(workers) == one) << "workers " << workers << " run " << run;
    }
  }
  JobPool::SetWorkerCount(0);
}

TEST_F(SoftwareDrawTest, PixelPipelineCases) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint64_t>> writes;
    uint32_t destination;
    uint64_t colour;
    uint32_t expected;
  };
  const Case cases[] = {
      {"fog 255 keeps almost the source",
       {{kFogcol, 0}},
       0,
       Rgba(200, 100, 255, 0x80),
       (0x80u << 24) | (254u << 16) | (99u << 8) | 199u},
      {"average by FIX 0x40",
       {{kAlpha, AlphaReg(0, 1, 2, 1, 0x40)}},
       0x00204060,
       Rgba(0x20, 0x40, 0x60, 0x80),
       0x80404040u},
      {"negative blend wraps without COLCLAMP",
       {{kAlpha, AlphaReg(1, 0, 2, 2, 0x80)}, {kColclamp, 0}},
       0x00000010,
       Rgba(0x20, 0, 0, 0x80),
       0x800000F0u},
      {"FBMSK keeps the destination alpha",
       {{kFrame, FrameReg(0, 1, kPsmCt32, 0xFF000000)}},
       0x5A000000,
       Rgba(1, 2, 3, 0x80),
       0x5A030201u},
      {"PABE with alpha 0x7F writes unblended",
       {{kAlpha, AlphaReg(2, 2, 2, 1, 0)}, {kPabe, 1}},
       0x00FFFFFF,
       Rgba(1, 2, 3, 0x7F),
       0x7F030201u},
      {"alpha LESS failing with ZB_ONLY writes no colour",
       {{kTest, TestReg(1, 2, 0x10, 2, 0, 0, 0, 0)}},
       0x12345678,
       Rgba(1, 2, 3, 0x80),
       0x12345678u},
      {"DATE on a 24-bit frame is not tested",
       {{kFrame, FrameReg(0, 1, kPsmCt24)}, {kTest, TestReg(0, 0, 0, 0, 1, 1, 0, 0)}},
       0x00000000,
       Rgba(1, 2, 3, 0x80),
       0x00030201u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Gs model;
    for (auto [id, value] : std::vector<std::pair<uint32_t, uint64_t>>{
             {kFrame, FrameReg(0, 1, kPsmCt32)}, {kScissor, ScissorReg(0, 63, 0, 63)}}) {
      model.WriteRegister(id, value);
    }
    for (auto [id, value] : c.writes) model.WriteRegister(id, value);
    model.WritePixel(0, 1, 3, 3, kPsmCt32, c.destination);
    const bool fog = c.writes[0].first == kFogcol;
    const bool blend = c.writes[0].first == kAlpha;
    model.WriteRegister(kPrim, 0 | (fog ? 0x20 : 0) | (blend ? kAbe : 0));
    model.WriteRegister(kRgbaq, c.colour);
    model.WriteRegister(kXyzf2, Xyzf(3 * 16, 3 * 16, 0, 255));
    model.FinishJobs();
    EXPECT_EQ(ReadPixel(model, 0, 1, 3, 3, kPsmCt32), c.expected);
  }
}

TEST_F(SoftwareDrawTest, AlphaFailZbOnlyWritesDepth) {
  gs.WriteRegister(kZbuf, ZbufReg(40, kPsmZ32, false));
  gs.WriteRegister(kTest, TestReg(1, 2, 0x10, 2, 0, 0, 1, 1));
  gs.WritePixel(0, 1, 2, 2, kPsmCt32, 0xCAFEF00D);
  gs.WriteRegister(kPrim, 0);
  gs.WriteRegister(kRgbaq, Rgba(1, 2, 3, 0x80));
  gs.WriteRegister(kXyz2, Xyz(2 * 16, 2 * 16, 0x1234));
  EXPECT_EQ(Pixel(2, 2), 0xCAFEF00Du);
  EXPECT_EQ(ReadPixel(gs, 40 * 32, 1, 2, 2, kPsmZ32), 0x1234u);
}

TEST_F(SoftwareDrawTest, DepthGreaterRejectsEqual) {
  gs.WriteRegister(kZbuf, ZbufReg(40, kPsmZ32, false));
  gs.WriteRegister(kTest, TestReg(0, 0, 0, 0, 0, 0, 1, 3));
  gs.WritePixel(40 * 32, 1, 4, 4, kPsmZ32, 500);
  gs.WritePixel(0, 1, 4, 4, kPsmCt32, 0);
  gs.WriteRegister(kPrim, 0);
  gs.WriteRegister(kRgbaq, Rgba(1, 2, 3, 4));
  gs.WriteRegister(kXyz2, Xyz(4 * 16, 4 * 16, 500));
  EXPECT_EQ(Pixel(4, 4), 0u);
  gs.WriteRegister(kXyz2, Xyz(4 * 16, 4 * 16, 501));
  EXPECT_EQ(Pixel(4, 4), 0x04030201u);
}

TEST(TexelFetchTest, WrapModesAndMipLevels) {
  Gs gs;
  DrawJob job;
  job.state.textureWidth = 64;
  job.state.textureHeight = 64;
  job.state.tpsm = kPsmCt32;
  job.state.tbw = 1;
  job.state.wms = 3;
  job.state.minu = 0x0F;
  job.state.maxu = 0x20;
  // REGION_REPEAT maps 0x35 to 0x25: the texel written there comes back.
  gs.WritePixel(0, 1, 0x25, 0, kPsmCt32, 0xA1B2C3D4);
  EXPECT_EQ(FetchTexel(gs, job, 0x35, 0, 0), 0xA1B2C3D4u);
  // Level 2 of a 64-wide texture in CLAMP reads x = 15.
  job.state.wms = 1;
  job.state.mips.count = 3;
  job.state.mips.base[2] = 0x100;
  job.state.mips.width[2] = 1;
  gs.WritePixel(0x100, 1, 15, 0, kPsmCt32, 0x0BADCAFE);
  EXPECT_EQ(FetchTexel(gs, job, 100, 0, 2), 0x0BADCAFEu);
}

TEST(TexelFetchTest, ModulateCapsAt255) {
  Gs gs;
  gs.WriteRegister(kFrame, FrameReg(0, 1, kPsmCt32));
  gs.WriteRegister(kScissor, ScissorReg(0, 63, 0, 63));
  gs.WritePixel(0x200, 1, 0, 0, kPsmCt32, 0xFF80FF80);
  gs.WriteRegister(kTex0, Tex0(0x200, 1, kPsmCt32, 3, 3, 1, 0));
  gs.WriteRegister(kPrim, kSprite | kTme | kFst);
  gs.WriteRegister(kRgbaq, Rgba(0x80, 0xFF, 0xFF, 0x80));
  gs.WriteRegister(kUv, 0);
  gs.WriteRegister(kXyz2, Xyz(0, 0, 0));
  gs.WriteRegister(kUv, Uv16(16, 16));
  gs.WriteRegister(kXyz2, Xyz(16, 16, 0));
  gs.FinishJobs();
  // 0x80 x 0x80 >> 7 = 0x80; 0xFF x 0xFF >> 7 capped at 0xFF; alpha 0xFF x 0x80 >> 7 = 0xFF.
  EXPECT_EQ(ReadPixel(gs, 0, 1, 0, 0, kPsmCt32), 0xFFFFFF80u);
}

// A 14-pixel sprite over 62 texels: at x = 7 the texel coordinate is exactly 31 when the offset
// is multiplied by the span before the division; divided first it falls just short, to texel 30.
TEST(TexelFetchTest, SpriteCoordinatesMultiplyBeforeTheyDivide) {
  Gs gs;
  gs.WriteRegister(kFrame, FrameReg(0, 1, kPsmCt32));
  gs.WriteRegister(kScissor, ScissorReg(0, 63, 0, 63));
  for (uint32_t u = 0; u < 64; ++u) gs.WritePixel(0x200, 1, u, 0, kPsmCt32, 0x80000000u | u);
  gs.WriteRegister(kTex0, Tex0(0x200, 1, kPsmCt32, 6, 6, 1, 1));  // decal: the texel as it is
  gs.WriteRegister(kPrim, kSprite | kTme | kFst);
  gs.WriteRegister(kRgbaq, Rgba(0x80, 0x80, 0x80, 0x80));
  gs.WriteRegister(kUv, 0);
  gs.WriteRegister(kXyz2, Xyz(0, 0, 0));
  gs.WriteRegister(kUv, Uv16(62 * 16, 0));
  gs.WriteRegister(kXyz2, Xyz(14 * 16, 16, 0));
  gs.FinishJobs();
  for (const auto& [x, texel] :
       std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {6, 26}, {7, 31}, {13, 57}}) {
    EXPECT_EQ(ReadPixel(gs, 0, 1, x, 0, kPsmCt32), 0x80000000u | texel) << "x " << x;
  }
}

// CLUT loads.
class ClutLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint32_t i = 0; i < 256; ++i) {
      // CT32 entries at block 0x100 (CSM1 layout comes from the addressing) and CT16 at 0x140.
      memoryValue[i] = 0x01000000u * (i & 0xFF) + i * 0x10101u;
    }
  }
  void WriteCsm1Clut32(uint32_t cbp) {
    for (uint32_t k = 0; k < 256; ++k) {
      const uint32_t x = (k & 7) | (((k >> 4) & 1) * 8);
      const uint32_t y = ((k >> 5) * 2) | ((k >> 3) & 1);
      gs.WritePixel(cbp, 1, x, y, kPsmCt32, memoryValue[k]);
    }
  }
  Gs gs;
  uint32_t memoryValue[256];
};

TEST_F(ClutLoadTest, Csm1EightBitSwizzleGivesEntriesInOrder) {
  WriteCsm1Clut32(0x100);
  gs.WriteRegister(kTex0, Tex0(0, 1, kPsmT8, 4, 4, 0, 0, 0x100, kPsmCt32, 0, 0, 1));
  for (uint32_t k = 0; k < 256; ++k) ASSERT_EQ((*gs.clut)[k], memoryValue[k]) << k;
  // Entry 8 sits where a plain 16 x 16 layout would put entry 16.
  EXPECT_EQ(ReadPixel(gs, 0x100, 1, 0, 1, kPsmCt32), memoryValue[8]);
}

TEST_F(ClutLoadTest, LoadRulesByCld) {
  struct Step {
    uint32_t cld, cbp;
    bool loads;
    uint32_t cbp0, cbp1;
  };
  const Step steps[] = {
      {0, 0x10, false, 0, 0},       {1, 0x10, true, 0, 0},        {2, 0x20, true, 0x20, 0},
      {3, 0x30, true, 0x20, 0x30},  {4, 0x20, false, 0x20, 0x30}, {4, 0x21, true, 0x21, 0x30},
      {5, 0x30, false, 0x21, 0x30}, {5, 0x31, true, 0x21, 0x31},  {6, 0x40, false, 0x21, 0x31},
      {7, 0x40, false, 0x21, 0x31},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.cld);
    const uint64_t loads = gs.clutLoads;
    gs.WriteRegister(kTex0, Tex0(0, 1, kPsmT4, 4, 4, 0, 0, step.cbp, kPsmCt32, 0, 0, step.cld));
    EXPECT_EQ(gs.clutLoads - loads, step.loads ? 1u : 0u);
    EXPECT_EQ(gs.cbp0, step.cbp0);
    EXPECT_EQ(gs.cbp1, step.cbp1);
  }
  // A non-indexed PSM never loads; TEX2 loads like TEX0.
  const uint64_t loads = gs.clutLoads;
  gs.WriteRegister(kTex0, Tex0(0, 1, kPsmCt32, 4, 4, 0, 0, 0x50, kPsmCt32, 0, 0, 1));
  EXPECT_EQ(gs.clutLoads, loads);
  gs.WriteRegister(0x16, Tex0(0, 0, kPsmT8H, 0, 0, 0, 0, 0x50, kPsmCt32, 0, 0, 1));
  EXPECT_EQ(gs.clutLoads, loads + 1);
}

TEST_F(ClutLoadTest, FourBitCsaFillsSixteenEntriesOnly) {
  for (uint32_t k = 0; k < 16; ++k) gs.WritePixel(0x100, 1, k & 7, k >> 3, kPsmCt16, 0x8000 | k);
  gs.WriteRegister(kTexa, 0x11 | (uint64_t{0xEE} << 32) | (1u << 15));
  gs.WriteRegister(kTex0, Tex0(0, 1, kPsmT4HH, 4, 4, 0, 0, 0x100, kPsmCt16, 0, 3, 1));
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t expected = i >= 48 && i < 64 ? (0xEEu << 24) | (((i - 48) & 31) << 3) : 0;
    ASSERT_EQ((*gs.clut)[i], expected) << i;
  }
}

TEST_F(ClutLoadTest, Ct16AlphaByTexa) {
  gs.WritePixel(0x100, 1, 0, 0, kPsmCt16, 0x0000);
  gs.WritePixel(0x100, 1, 1, 0, kPsmCt16, 0x8000);
  gs.WriteRegister(kTexa, 0x11 | (uint64_t{0xEE} << 32) | (1u << 15));
  gs.WriteRegister(kTex0, Tex0(0, 1, kPsmT4, 4, 4, 0, 0, 0x100, kPsmCt16, 0, 0, 1));
  EXPECT_EQ((*gs.clut)[0], 0u);
  EXPECT_EQ((*gs.clut)[1], 0xEE000000u);
}

TEST_F(ClutLoadTest, QueuedJobKeepsItsClutAfterANewLoad) {
  gs.WriteRegister(kFrame, FrameReg(0, 1, kPsmCt32));
  gs.WriteRegister(kScissor, ScissorReg(0, 63, 0, 63));
  WriteCsm1Clut32(0x100);
  gs.WritePixel(0x200, 1, 0, 0, kPsmT8, 7);  // the texture: index 7
  gs.WriteRegister(kTex0, Tex0(0x200, 2, kPsmT8, 3, 3, 1, 1, 0x100, kPsmCt32, 0, 0, 1));
  gs.WriteRegister(kPrim, kSprite | kTme | kFst);
  gs.WriteRegister(kUv, 0);
  gs.WriteRegister(kXyz2, Xyz(0, 0, 0));
  gs.WriteRegister(kUv, Uv16(8, 8));
  gs.WriteRegister(kXyz2, Xyz(16, 16, 0));
  ASSERT_EQ(gs.jobs.size(), 1u);
  const auto first = gs.clut;
  // A load from elsewhere finishes the queue first, and makes a new array.
  gs.WriteRegister(kTex0, Tex0(0x200, 2, kPsmT8, 3, 3, 1, 1, 0x180, kPsmCt32, 0, 0, 1));
  EXPECT_NE(gs.clut, first);
  EXPECT_EQ(ReadPixel(gs, 0, 1, 0, 0, kPsmCt32), memoryValue[7]);
  // A job queued with the old array keeps it, even when the model's changes.
  DrawJob job;
  job.state.clut = first;
  job.state.tpsm = kPsmT8;
  job.state.tbp0 = 0x200;
  job.state.tbw = 2;
  job.state.textureWidth = job.state.textureHeight = 8;
  EXPECT_EQ(FetchTexel(gs, job, 0, 0, 0), memoryValue[7]);
}

TEST_F(ClutLoadTest, HookThatLoadsLeavesTheBufferAlone) {
  WriteCsm1Clut32(0x100);
  const auto before = gs.clut;
  int offers = 0;
  gs.clutLoadHook = [&](uint64_t, uint64_t) {
    ++offers;
    return true;
  };
  gs.WriteRegister(kTex0, Tex0(0, 1, kPsmT8, 4, 4, 0, 0, 0x100, kPsmCt32, 0, 0, 1));
  EXPECT_EQ(offers, 1);
  EXPECT_EQ(gs.clutLoads, 1u);
  EXPECT_EQ(gs.clut, before);
}

TEST_F(ClutLoadTest, MemoryHookHearsTheBlocksTheLoadReads) {
  std::vector<std::tuple<uint32_t, uint32_t, bool>> calls;
  gs.memoryAccessHook = [&](uint32_t first, uint32_t end, bool write) {
    calls.emplace_back(first, end, write);
  };
  gs.WriteRegister(kTex0, Tex0(0, 1, kPsmT8, 4, 4, 0, 0, 0x100, kPsmCt32, 0, 0, 1));
  // CSM2: row COV = 40 of a 4-page-wide CT16 buffer, far past CBP + 8.
  gs.WriteRegister(kTexclut, 4 | (2 << 6) | (40 << 12));
  gs.WriteRegister(kTex0, Tex0(0, 1, kPsmT8, 4, 4, 0, 0, 0x100, kPsmCt16, 1, 0, 1));
  ASSERT_EQ(calls.size(), 2u);
  // CSM1: the four blocks of a 16 x 16 CT32 arrangement.
  EXPECT_EQ(calls[0], std::make_tuple(0x100u, 0x104u, false));
  EXPECT_EQ(std::get<0>(calls[1]), 0x100u);
  EXPECT_GT(std::get<1>(calls[1]), 0x100u + 4 * 32);
  // Every block the CSM2 row reads lies inside the reported range (it runs past the buffer's
  // width into the next page row).
  for (uint32_t k = 0; k < 256; ++k) {
    uint32_t nibble = 0;
    const uint32_t block = PixelAddress(0x100, 4, 2 * 16 + k, 40, kPsmCt16, nibble) >> 8;
    ASSERT_GE(block, std::get<0>(calls[1]));
    ASSERT_LT(block, std::get<1>(calls[1]));
  }
}

}  // namespace
}  // namespace ps2host::gs
