#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gpu_bridge/texture_pack_key.h"
#include "gs/gs_model.h"

namespace ps2host {

struct GpuBridge;
struct GpuTarget;

// GS textures decoded on the GPU, one entry per distinct texture, kept between draws and frames.
// Runs on the thread that drives the GS model, like the rest of the bridge.
class TextureCache {
 public:
  struct Entry {
    uint64_t textureKey = 0;
    uint8_t isReplacement = 0;
    uint8_t packPending = 0;
    uint32_t upscale = 1;
    texture_pack::Key packKey{};
    uint64_t replacementKey = 0;
    uint64_t settingsSeen = 0;
    uint32_t firstBlock = 0;
    uint32_t endBlock = 0;
    uint8_t valid = 0;
    uint8_t indexed = 0;
    uint64_t validStamp = 0;
    uint64_t contentHash = 0;
    uint8_t fromCpu = 0;
    uint64_t changeFrame = ~0ull;
    uint32_t changesInFrame = 0;
    uint64_t changingUntil = 0;
    std::vector<GpuTarget*> overlappingTargets;
    uint64_t targetCountSeen = 0;
    std::list<uint64_t>::iterator lruPosition;
    uint64_t bytes = 0;
  };

  using SpareId = std::pair<uint64_t, uint64_t>;  // (key, content hash)
  struct SpareTexture {
    uint64_t key = 0;
    uint64_t contentHash = 0;
    uint64_t textureKey = 0;
    uint64_t bytes = 0;
    uint32_t upscale = 1;
    uint8_t isReplacement = 0;
    uint8_t packPending = 0;
    uint64_t replacementKey = 0;
    texture_pack::Key packKey{};
    std::list<SpareId>::iterator lruPosition;
  };
  struct SpareHash {
    size_t operator()(const SpareId& id) const {
      return static_cast<size_t>((id.first * 0x9E3779B97F4A7C15ull) ^
                                 (id.second + (id.second >> 29)));
    }
  };

  struct PageRecord {
    uint32_t firstBlock;
    uint32_t endBlock;
    Entry* entry;
  };

  // What one decode needs of the texture, as Get found it.
  struct DecodeRequest {
    Entry* entry = nullptr;
    uint32_t psm = 0;
    uint32_t tbp0 = 0;
    uint32_t tbw = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t tex0 = 0;
    uint64_t clamp = 0;
    uint64_t texa = 0;
    gs::MipLevelTable mips{};
    uint32_t levels = 1;
    uint32_t clutRows = 0;
    bool fromGpu = false;
  };

  TextureCache();

  // The renderer's texture key for the context's texture; never 0.
  uint64_t Get(GpuBridge& bridge, const gs::ContextRegisters& context, uint64_t texa,
               uint32_t width, uint32_t height, uint32_t levels);

  // Enters the entry in the page index once.
  void Register(Entry& entry);
  // Every cached texture over the blocks becomes invalid and leaves the page index.
  void InvalidateBlocks(uint32_t firstBlock, uint32_t endBlock);
  // Has the renderer decode the entry from the GPU copy of GS memory.
  void DecodeOnGpu(GpuBridge& bridge, const DecodeRequest& request, uint32_t upscale);
  // Forgets every texture (a new renderer holds none); the key counter keeps counting.
  void Clear();

  // The key rule: register fields, CLUT row hashes or GPU load counts, mip levels.
  uint64_t MakeKey(const GpuBridge& bridge, const gs::ContextRegisters& context, uint64_t texa,
                   uint32_t levels, uint32_t* clutRowsOut);
  // The CLUT rows a format reads: all 16 for 8-bit indices, the CSA row for 4-bit, else none.
  static uint32_t ClutRowMask(uint64_t tex0);
  // The upscale a texture gets for a requested factor.
  static uint32_t ChooseUpscale(uint32_t factor, bool hasUpscaler, uint32_t width, uint32_t height);

  std::unordered_map<uint64_t, Entry> entries;
  std::list<uint64_t> lru;
  uint64_t cacheBytes = 0;
  uint64_t budget = 0;
  std::unordered_map<SpareId, SpareTexture, SpareHash> spares;
  std::list<SpareId> spareLru;
  uint64_t spareBytes = 0;
  uint64_t settingsSeen = 0;
  // A switch of the texture sources reached the cache while the run drew: the next texture made
  // says how it was made.
  bool reportNextMade = false;
  std::array<std::vector<PageRecord>, 512> pages;
  uint64_t nextTextureKey = 1;

  // Decodes counted per texture description (PS2HOST_GPU_COUNT); the frame report empties it.
  std::map<std::string, uint64_t> decodeTally;
  uint32_t dumpTries = 0;

 private:
  void Evict(GpuBridge& bridge, uint64_t keepKey);
  void RemoveFromIndex(Entry& entry);
  std::vector<Entry*> scratch_;
  // Hashes of the 16 CLUT rows, for the CLUT buffer version they were made of.
  uint64_t clutRowHashes_[16] = {};
  uint64_t clutVersionSeen_ = ~0ull;
};

// Binds the texture pack's image of the entry's key; true when the entry draws with it now.
bool UploadPackReplacement(GpuBridge& bridge, TextureCache::Entry& entry);

// The block range a texture and its mip levels occupy: [first, end), end at most 0x4000.
void TextureBlocks(uint32_t psm, uint32_t height, const gs::MipLevelTable& mips,
                   uint32_t* firstBlock, uint32_t* endBlock);

}  // namespace ps2host
