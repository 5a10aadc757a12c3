#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gpu/vulkan_functions.h"

namespace ps2gpu {

// Where device memory comes from: the device itself, or a fake in tests.
class DeviceMemorySource {
 public:
  virtual ~DeviceMemorySource() = default;
  // Null when the memory cannot be had.
  virtual VkDeviceMemory Allocate(uint64_t size, uint32_t memoryType) = 0;
  virtual void Free(VkDeviceMemory memory) = 0;
};

// vkAllocateMemory and vkFreeMemory on one device.
class VulkanMemorySource final : public DeviceMemorySource {
 public:
  explicit VulkanMemorySource(VkDevice device) : device_(device) {}
  VkDeviceMemory Allocate(uint64_t size, uint32_t memoryType) override;
  void Free(VkDeviceMemory memory) override;

 private:
  VkDevice device_;
};

// (memory type index << 32) | size class.
using MemoryClassKey = uint64_t;

// A piece handed out: a dedicated allocation has size class 0 and offset 0.
struct MemoryPiece {
  VkDeviceMemory memory = VK_NULL_HANDLE;
  uint64_t offset = 0;
  uint32_t size_class = 0;
  uint32_t memory_type = 0;
};

// Image memory in power-of-two pieces (64 KiB to 16 MiB) cut from 64 MiB blocks, one free list per
// memory type and piece size, so that most images need no driver call; larger requests get their
// own allocation. One wholly free block per class is kept for the next image of that size.
class GpuMemoryPool {
 public:
  static constexpr uint64_t kBlockBytes = 0x4000000;
  static constexpr uint32_t kSmallestClass = 16;
  static constexpr uint32_t kLargestClass = 24;

  explicit GpuMemoryPool(DeviceMemorySource* source);
  ~GpuMemoryPool();
  GpuMemoryPool(const GpuMemoryPool&) = delete;
  GpuMemoryPool& operator=(const GpuMemoryPool&) = delete;

  // The smallest class c >= 16 with 2^c >= max(size, alignment); above 24 the request is
  // dedicated.
  static uint32_t SizeClass(uint64_t size, uint64_t alignment);

  bool Allocate(const VkMemoryRequirements& requirements, uint32_t memoryType, MemoryPiece* piece);
  void Release(const MemoryPiece& piece);
  // Frees every block with no piece in use, whatever the keep rule says (memory is short).
  void FreeUnusedBlocks();
  // Frees every pooled block (teardown).
  void FreeAll();
  // Lets go of every block unfreed, for a device whose unfinished work may still use them.
  void Forget();

  size_t BlockCount() const { return memory_blocks.size(); }
  size_t FreePieces(MemoryClassKey key) const;
  uint32_t PiecesInUse(VkDeviceMemory block) const;

 private:
  struct BlockRecord {
    MemoryClassKey key = 0;
    uint32_t in_use = 0;
  };
  void FreeBlock(VkDeviceMemory block);

  DeviceMemorySource* source_;
  bool keep_blocks_ = false;
  std::map<MemoryClassKey, std::vector<std::pair<VkDeviceMemory, uint64_t>>> free_pieces;
  std::vector<VkDeviceMemory> memory_blocks;
  std::unordered_map<VkDeviceMemory, BlockRecord> block_records;
  std::map<MemoryClassKey, int> class_blocks;
};

}  // namespace ps2gpu
