/*
 * Checks the pool that cuts device memory into power-of-two pieces, using a fake source in place
 * of the driver. A request is rounded up to a size class and served from a block of its memory
 * type and class, or gets an allocation of its own when it is too large. The tests drive Allocate
 * and Release on a fresh pool, then compare the pool's own counts with what the source says is
 * still allocated.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "gpu/gpu_memory.h"
#include "tests/platform/scoped_environment.h"

namespace {

using ps2gpu::GpuMemoryPool;
using ps2gpu::MemoryPiece;

// Hands out distinct fake handles and remembers what is still allocated.
class FakeSource final : public ps2gpu::DeviceMemorySource {
 public:
  // While failNext is above zero a call returns the null handle and leaves live and allocations
  // untouched, so a refused call leaves no trace in the records.
  VkDeviceMemory Allocate(uint64_t size, uint32_t type) override {
    if (failNext > 0) {
      --failNext;
      return VK_NULL_HANDLE;
    }
    const auto handle = reinterpret_cast<VkDeviceMemory>(++next_);
    live[handle] = {size, type};
    ++allocations;
    return handle;
  }
  void Free(VkDeviceMemory memory) override {
    // erase returns how many entries it removed, so a second free of one handle, or a handle not
    // made here, gives 0 and fails the running test.
    EXPECT_EQ(live.erase(memory), 1u) << "freed twice or never made";
  }

  struct Allocation {
    uint64_t size;
    uint32_t type;
  };
  std::map<VkDeviceMemory, Allocation> live;
  int allocations = 0;
  int failNext = 0;

 private:
  // Starts above zero because a handle of 0 would equal VK_NULL_HANDLE; the first one handed out
  // is 0x1001.
  uintptr_t next_ = 0x1000;
};

// memoryTypeBits is only a filler: the tests pass the memory type to Allocate as a separate
// argument, and that is the one a piece reports.
VkMemoryRequirements Needs(uint64_t size, uint64_t alignment = 256) {
  VkMemoryRequirements r{};
  r.size = size;
  r.alignment = alignment;
  r.memoryTypeBits = 1;
  return r;
}

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * 1024;

// The class is the exponent of the piece size, at least 16: 64 KiB is 2^16, and one byte more
// needs 2^17. Piece size times pieces per block gives 64 MiB in each shared case, such as 512 x
// 128 KiB.
TEST(GpuMemoryPool, SizeClassesAndPiecesPerBlock) {
  struct Case {
    uint64_t size;
    uint64_t alignment;
    uint32_t sizeClass;
    size_t piecesPerBlock;  // 0: dedicated
  } const cases[] = {
      {1, 1, 16, 1024},
      {64 * kKiB, 256, 16, 1024},
      {64 * kKiB + 1, 256, 17, 512},
      {1000, 128 * kKiB, 17, 512},  // the alignment counts as much as the size
      {16 * kMiB, 256, 24, 4},
      {16 * kMiB + 1, 256, 25, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(GpuMemoryPool::SizeClass(c.size, c.alignment), c.sizeClass);
    FakeSource source;
    // The pool calls the source through this pointer, so the source is declared first and
    // destroyed last.
    GpuMemoryPool pool(&source);
    MemoryPiece piece;
    ASSERT_TRUE(pool.Allocate(Needs(c.size, c.alignment), 3, &piece));
    EXPECT_EQ(piece.memory_type, 3u);
    EXPECT_EQ(piece.offset, 0u);
    // A dedicated allocation reports class 0, has the requested size rather than a rounded one,
    // and goes back to the source on release.
    if (c.piecesPerBlock == 0) {
      EXPECT_EQ(piece.size_class, 0u);
      EXPECT_EQ(pool.BlockCount(), 0u);
      EXPECT_EQ(source.live.at(piece.memory).size, c.size);
      pool.Release(piece);
      EXPECT_TRUE(source.live.empty());
    } else {
      EXPECT_EQ(piece.size_class, c.sizeClass);
      EXPECT_EQ(source.live.at(piece.memory).size, GpuMemoryPool::kBlockBytes);
      // Free lists are keyed by memory type in the high 32 bits and class in the low ones: type 3
      // with class 16 gives 0x300000010.
      const uint64_t key = (uint64_t{3} << 32) | c.sizeClass;
      EXPECT_EQ(pool.FreePieces(key), c.piecesPerBlock - 1);
    }
  }
}

TEST(GpuMemoryPool, PiecesComeFromTheStartOfOneBlockAndReturn) {
  FakeSource source;
  GpuMemoryPool pool(&source);
  MemoryPiece first, second;
  ASSERT_TRUE(pool.Allocate(Needs(100 * kKiB), 0, &first));
  ASSERT_TRUE(pool.Allocate(Needs(100 * kKiB), 0, &second));
  EXPECT_EQ(first.memory, second.memory);
  EXPECT_EQ(first.offset, 0u);
  // 100 KiB rounds up to class 17, so the pieces lie 128 KiB apart.
  EXPECT_EQ(second.offset, 128 * kKiB);
  EXPECT_EQ(pool.PiecesInUse(first.memory), 2u);
  EXPECT_EQ(source.allocations, 1);
  // A returned piece is the next one handed out, with no driver call.
  pool.Release(second);
  MemoryPiece again;
  ASSERT_TRUE(pool.Allocate(Needs(100 * kKiB), 0, &again));
  EXPECT_EQ(again.offset, second.offset);
  EXPECT_EQ(source.allocations, 1);
  // Other memory types and classes keep their own lists.
  MemoryPiece otherType, otherClass;
  ASSERT_TRUE(pool.Allocate(Needs(100 * kKiB), 1, &otherType));
  ASSERT_TRUE(pool.Allocate(Needs(1 * kMiB), 0, &otherClass));
  EXPECT_NE(otherType.memory, first.memory);
  EXPECT_NE(otherClass.memory, first.memory);
  // One block each for type 0 class 17, type 1 class 17 and type 0 class 20.
  EXPECT_EQ(pool.BlockCount(), 3u);
}

// The last block of a class stays for the next image of that size; a second emptied block goes.
TEST(GpuMemoryPool, AnEmptiedBlockGoesOnlyWhenAnotherOfItsClassRemains) {
  FakeSource source;
  GpuMemoryPool pool(&source);
  std::vector<MemoryPiece> pieces(5);  // 16 MiB pieces, four per block
  // The first four pieces fill one block, so the fifth has to open a second.
  for (MemoryPiece& piece : pieces) ASSERT_TRUE(pool.Allocate(Needs(16 * kMiB), 0, &piece));
  ASSERT_EQ(pool.BlockCount(), 2u);
  EXPECT_NE(pieces[4].memory, pieces[0].memory);
  // Memory type 0 leaves the high half zero, so the key is the bare class: 16 MiB is 2^24.
  const uint64_t key = 24;
  pool.Release(pieces[4]);
  EXPECT_EQ(pool.BlockCount(), 1u) << "a wholly free second block is freed";
  EXPECT_EQ(source.live.count(pieces[4].memory), 0u);
  EXPECT_EQ(pool.FreePieces(key), 0u) << "its pieces leave the free list";
  for (int i = 0; i < 4; ++i) pool.Release(pieces[i]);
  EXPECT_EQ(pool.BlockCount(), 1u) << "the only block of its class stays";
  EXPECT_EQ(pool.FreePieces(key), 4u);
}

TEST(GpuMemoryPool, KeepBlocksKeepsEveryEmptiedBlock) {
  // Set before the pool is built, so the pool finds it whether it looks in its constructor or at a
  // release.
  ScopedEnvironment keep("PS2HOST_GPU_KEEP_BLOCKS", "");
  FakeSource source;
  GpuMemoryPool pool(&source);
  std::vector<MemoryPiece> pieces(5);
  for (MemoryPiece& piece : pieces) ASSERT_TRUE(pool.Allocate(Needs(16 * kMiB), 0, &piece));
  for (MemoryPiece& piece : pieces) pool.Release(piece);
  EXPECT_EQ(pool.BlockCount(), 2u);
}

// Under a shortage every block with no piece in use goes, the last of a class too; blocks with
// pieces in use stay, and a failed block allocation changes nothing.
TEST(GpuMemoryPool, ShortageFreesUnusedBlocksAndAFailedAllocationChangesNothing) {
  FakeSource source;
  GpuMemoryPool pool(&source);
  MemoryPiece used, emptied;
  ASSERT_TRUE(pool.Allocate(Needs(100 * kKiB), 0, &used));
  ASSERT_TRUE(pool.Allocate(Needs(1 * kMiB), 0, &emptied));
  pool.Release(emptied);
  ASSERT_EQ(pool.BlockCount(), 2u);
  pool.FreeUnusedBlocks();
  EXPECT_EQ(pool.BlockCount(), 1u);
  EXPECT_EQ(source.live.count(used.memory), 1u);
  EXPECT_EQ(pool.FreePieces(20), 0u);

  // Class 20 has no block left at this point, so the next request must go to the source and meets
  // the refusal.
  source.failNext = 1;
  MemoryPiece failed;
  EXPECT_FALSE(pool.Allocate(Needs(1 * kMiB), 0, &failed));
  EXPECT_EQ(pool.BlockCount(), 1u);
  EXPECT_EQ(pool.FreePieces(20), 0u);
  ASSERT_TRUE(pool.Allocate(Needs(1 * kMiB), 0, &failed));
  EXPECT_EQ(failed.offset, 0u);
  // FreeAll also gives back blocks with pieces in use: neither used nor failed was released before
  // it.
  pool.FreeAll();
  EXPECT_TRUE(source.live.empty());
}

}  // namespace
