/*
 * Hands out device memory for images by cutting large blocks into power-of-two pieces, with a
 * driver allocation of its own for a request too large to pool. Allocate takes a piece from the
 * free list of its memory type and size class, and cuts a new block when that list is empty.
 * Release puts the piece back and may free the block it emptied. The free lists, block list, block
 * records and per-class counts describe the same blocks and must change together. Nothing here
 * locks, so callers must keep calls on one pool from overlapping.
 */
#include "gpu/gpu_memory.h"

#include <algorithm>

#include "platform/process.h"

namespace ps2gpu {

VkDeviceMemory VulkanMemorySource::Allocate(uint64_t size, uint32_t memoryType) {
  auto info = VkStruct<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
  info.allocationSize = size;
  info.memoryTypeIndex = memoryType;
  VkDeviceMemory memory = VK_NULL_HANDLE;
  if (vk.vkAllocateMemory(device_, &info, nullptr, &memory) != VK_SUCCESS) return VK_NULL_HANDLE;
  return memory;
}

void VulkanMemorySource::Free(VkDeviceMemory memory) { vk.vkFreeMemory(device_, memory, nullptr); }

GpuMemoryPool::GpuMemoryPool(DeviceMemorySource* source) : source_(source) {
  std::string value;
  // Only whether the variable was found matters; its text is not looked at.
  keep_blocks_ = ps2host::platform::GetEnvironment("PS2HOST_GPU_KEEP_BLOCKS", &value);
}

GpuMemoryPool::~GpuMemoryPool() { FreeAll(); }

uint32_t GpuMemoryPool::SizeClass(uint64_t size, uint64_t alignment) {
  // Piece offsets are multiples of the piece size, so a piece at least as large as a power-of-two
  // alignment is also aligned to it. For example, 100000 bytes with alignment 1024 gives class 17,
  // a piece of 131072 bytes.
  const uint64_t needed = std::max(size, alignment);
  uint32_t sizeClass = kSmallestClass;
  while (sizeClass < 63 && (uint64_t{1} << sizeClass) < needed) ++sizeClass;
  return sizeClass;
}

bool GpuMemoryPool::Allocate(const VkMemoryRequirements& requirements, uint32_t memoryType,
                             MemoryPiece* piece) {
  const uint32_t sizeClass = SizeClass(requirements.size, requirements.alignment);
  piece->memory_type = memoryType;
  if (sizeClass > kLargestClass) {
    piece->memory = source_->Allocate(requirements.size, memoryType);
    piece->offset = 0;
    // Pooled classes start at 16, so 0 tells Release to give the memory straight back to the
    // source.
    piece->size_class = 0;
    return piece->memory != VK_NULL_HANDLE;
  }
  const MemoryClassKey key = (static_cast<uint64_t>(memoryType) << 32) | sizeClass;
  auto& list = free_pieces[key];
  if (list.empty()) {
    const VkDeviceMemory block = source_->Allocate(kBlockBytes, memoryType);
    // No block has been recorded yet, so a failure leaves the counts and records as they were.
    if (block == VK_NULL_HANDLE) return false;
    memory_blocks.push_back(block);
    block_records[block] = BlockRecord{key, 0};
    ++class_blocks[key];
    // Class 24 gives four pieces of 16 MiB, pushed at offsets 48, 32, 16 and 0 MiB. The loop stops
    // before the unsigned offset could wrap.
    const uint64_t pieceBytes = uint64_t{1} << sizeClass;
    // Offset 0 ends on top, so a block fills from its start.
    for (uint64_t offset = kBlockBytes; offset >= pieceBytes; offset -= pieceBytes) {
      list.emplace_back(block, offset - pieceBytes);
    }
  }
  const auto [block, offset] = list.back();
  list.pop_back();
  piece->memory = block;
  piece->offset = offset;
  piece->size_class = sizeClass;
  ++block_records[block].in_use;
  return true;
}

void GpuMemoryPool::Release(const MemoryPiece& piece) {
  if (piece.memory == VK_NULL_HANDLE) return;
  if (piece.size_class == 0) {
    source_->Free(piece.memory);
    return;
  }
  const MemoryClassKey key = (static_cast<uint64_t>(piece.memory_type) << 32) | piece.size_class;
  free_pieces[key].emplace_back(piece.memory, piece.offset);
  const auto record = block_records.find(piece.memory);
  if (record == block_records.end()) return;
  if (record->second.in_use > 0) --record->second.in_use;
  if (record->second.in_use != 0) return;
  // The last block of a class stays even when empty, so alternating Allocate and Release does not
  // reach the driver each time.
  if (class_blocks[key] < 2 || keep_blocks_) return;
  FreeBlock(piece.memory);
}

void GpuMemoryPool::FreeBlock(VkDeviceMemory block) {
  const auto record = block_records.find(block);
  if (record == block_records.end()) return;
  // Copied out because the record is erased before the class count is lowered.
  const MemoryClassKey key = record->second.key;
  auto& list = free_pieces[key];
  // The block's pieces must leave the free list before its memory goes, or a later Allocate would
  // hand out freed memory.
  list.erase(std::remove_if(list.begin(), list.end(),
                            [block](const auto& entry) { return entry.first == block; }),
             list.end());
  memory_blocks.erase(std::find(memory_blocks.begin(), memory_blocks.end(), block));
  block_records.erase(record);
  --class_blocks[key];
  source_->Free(block);
}

void GpuMemoryPool::FreeUnusedBlocks() {
  // Collected first, since FreeBlock erases from the vector being walked here.
  std::vector<VkDeviceMemory> unused;
  for (const VkDeviceMemory block : memory_blocks) {
    if (block_records[block].in_use == 0) unused.push_back(block);
  }
  for (const VkDeviceMemory block : unused) FreeBlock(block);
}

void GpuMemoryPool::FreeAll() {
  // Dedicated allocations are not in this list; their holders return them through Release.
  for (const VkDeviceMemory block : memory_blocks) source_->Free(block);
  Forget();
}

void GpuMemoryPool::Forget() {
  memory_blocks.clear();
  free_pieces.clear();
  block_records.clear();
  class_blocks.clear();
}

size_t GpuMemoryPool::FreePieces(MemoryClassKey key) const {
  const auto found = free_pieces.find(key);
  return found == free_pieces.end() ? 0 : found->second.size();
}

uint32_t GpuMemoryPool::PiecesInUse(VkDeviceMemory block) const {
  const auto found = block_records.find(block);
  return found == block_records.end() ? 0 : found->second.in_use;
}

}  // namespace ps2gpu
