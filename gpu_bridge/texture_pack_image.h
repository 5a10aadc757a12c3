#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "gpu_bridge/texture_pack_key.h"

namespace ps2host::texture_pack {

// One replacement image as the renderer takes it. Complete before other threads see it, never
// changed afterwards.
struct Image {
  uint64_t id = 0;
  int32_t format = 0;  // 0 RGBA8, 1 BC1, 2 BC2, 3 BC3, 4 BC7
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t levels = 0;
  std::vector<uint8_t> bytes;  // levels largest first, nothing between them
  std::shared_ptr<Image> companion;
};

// Set by the renderer's start before the pack folder is scanned: blocks are kept as blocks.
extern std::atomic<bool> gpu_block_compression;

// Built-in image ids start at 2^48, far above the pack's file ids (main files from 1, companions
// from 0x10000000001), so that no two images ever share an id towards the renderer.
inline constexpr uint64_t kFirstBuiltinId = 1ull << 48;

struct State {
  std::mutex mutex;
  std::unordered_map<Key, std::shared_ptr<Image>, KeyHash> builtins;
  uint64_t next_builtin_id = kFirstBuiltinId;
};
State& BuiltinState();

// Sides above this are refused, for DDS and PNG alike.
inline constexpr uint32_t kMaxImageSide = 8192;

// The largest file a pack can hold legitimately: a DDS of the largest side, RGBA, every level
// down to 1×1, behind the longest header. Anything larger is refused before it is read.
constexpr uint64_t MaxPackFileBytes() {
  uint64_t bytes = 148;
  for (uint64_t side = kMaxImageSide; side >= 1; side /= 2) bytes += side * side * 4;
  return bytes;
}
inline constexpr uint64_t kMaxPackFileBytes = MaxPackFileBytes();

// Reads and decodes one DDS (by its ".dds" extension, any case) or PNG file; empty on any failure.
std::shared_ptr<Image> Decode(const std::filesystem::path& path);
// The same over bytes in memory; dds picks the format.
std::shared_ptr<Image> DecodeBytes(const std::vector<uint8_t>& bytes, bool dds);

std::shared_ptr<Image> ImageFromLevels(std::vector<std::vector<uint32_t>> levels, uint32_t width,
                                       uint32_t height);
void HalveLevel(const std::vector<uint32_t>& level, uint32_t width, uint32_t height,
                std::vector<uint32_t>& out, uint32_t& out_width, uint32_t& out_height);

}  // namespace ps2host::texture_pack
