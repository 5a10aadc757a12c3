/*
 * Keeps decoded GS textures on the GPU and finds the one a draw needs. Get builds a key from the
 * registers and the palette, then checks whether later draws, switch changes or a lost replacement
 * have made the entry stale. A stale entry is decoded from GPU data when its memory or palette
 * lives there; otherwise the CPU copy is hashed, and the picture is kept, taken from the spares,
 * replaced from a pack or decoded. Evict then trims spares and entries to a shared byte budget.
 * Entries and spares each have a recency list, which has to change in step with its map.
 */
#include <xxhash.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include "diagnostics/zone_profiler.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/locked_renderer.h"
#include "gpu_bridge/texture_cache.h"
#include "gpu_bridge/texture_pack_index.h"
#include "gpu_bridge/texture_switches.h"
#include "gs/bmp_image.h"
#include "gs/gs_model.h"
#include "platform/process.h"

namespace ps2host {
namespace {

constexpr uint64_t kMiB = 1ull << 20;

// Stops at zero instead of wrapping. A wrapped byte count would look enormous and make Evict throw
// out nearly everything.
uint64_t Minus(uint64_t value, uint64_t amount) { return value > amount ? value - amount : 0; }

const std::string& TextureDumpFolder() {
  static const std::string folder = [] {
    std::string value;
    return platform::GetEnvironment("PS2HOST_TEXTURE_DUMP", &value) ? value : std::string();
  }();
  return folder;
}
bool TextureDumpOn() {
  static const bool on = [] {
    std::string value;
    return platform::GetEnvironment("PS2HOST_TEXTURE_DUMP", &value);
  }();
  return on;
}

uint32_t BitsPerPixel(uint32_t psm) {
  if (Is16BitFormat(psm)) return 16;
  if (psm == 0x13) return 8;
  if (psm == 0x14) return 4;
  // Formats that keep their index in the top byte of a 32-bit word also land here, because their
  // memory span is that of 32-bit pixels.
  return 32;
}

// A version of the GS model's CLUT buffer: it changes with every load and every new buffer.
uint64_t ClutVersion(const gs::Gs& gs) {
  return gs.clutLoads * 0x9E3779B97F4A7C15ull ^ reinterpret_cast<uintptr_t>(gs.clut.get());
}

}  // namespace

// Finds the range of 256-byte blocks the mip levels may touch, end exclusive and cut off at the
// end of memory. It is a cautious estimate, since a range too small would miss draws over the
// texture.
void TextureBlocks(uint32_t psm, uint32_t height, const gs::MipLevelTable& mips,
                   uint32_t* firstBlock, uint32_t* endBlock) {
  uint32_t first = kBlockCount;
  uint32_t end = 0;
  const uint32_t bpp = BitsPerPixel(psm);
  for (uint32_t l = 0; l < std::max(mips.count, 1u); ++l) {
    first = std::min(first, mips.base[l]);
    const uint64_t rows = std::max(height >> l, 1u);
    // Buffer width counts 64 pixels and a block holds 2048 bits, so rows * width * 64 * bpp / 2048
    // becomes a shift by 5. For 256 rows of width 4 at 8 bits that is 256 blocks; the extra 32,
    // one page, allow for the layout within the last page.
    const uint32_t span =
        static_cast<uint32_t>(((rows * std::max(mips.width[l], 1u) * bpp) >> 5) & 0x1FFFFF);
    end = std::max(end, std::min(mips.base[l] + span + 32, kBlockCount));
  }
  *firstBlock = first;
  *endBlock = end;
}

uint32_t TextureCache::ClutRowMask(uint64_t tex0) {
  const uint32_t psm = static_cast<uint32_t>(tex0 >> 20 & 0x3F);
  if (psm != 0x13 && psm != 0x14 && psm != 0x1B && psm != 0x24 && psm != 0x2C) return 0;
  // Eight-bit indices can reach all 16 rows of 16 colours. Four-bit ones use a single row, picked
  // by tex0 bits 56 to 59: row 3 gives 0x0008.
  if ((psm & 0x37) == 0x13) return 0xFFFF;
  return 1u << (tex0 >> 56 & 0xF);
}

uint32_t TextureCache::ChooseUpscale(uint32_t factor, bool hasUpscaler, uint32_t width,
                                     uint32_t height) {
  // Returns 1 for no upscaling. The limits keep the result within 2048 pixels a side: 512 * 4 and
  // 1024 * 2 both come to 2048. A request for 4x on a 1024 by 256 texture is lowered to 2x.
  if (factor < 2 || !hasUpscaler || width < 8 || height < 8) return 1;
  if (factor >= 4 && width <= 512 && height <= 512) return 4;
  if (width <= 1024 && height <= 1024) return 2;
  return 1;
}

// Describes how memory is to be read, not what it holds; content changes are caught by the hash in
// Get. The palette is the exception, as its rows go into the key.
uint64_t TextureCache::MakeKey(const GpuBridge& bridge, const gs::ContextRegisters& context,
                               uint64_t texa, uint32_t levels, uint32_t* clutRowsOut) {
  const uint64_t tex0 = context.tex0;
  const uint64_t clamp = context.clamp;
  // The low 34 bits hold base, buffer width, format and size. The texture function above them does
  // not alter the decoded texels, so draws differing only there share an entry.
  uint64_t base = tex0 & 0x3FFFFFFFFull;
  // Only the region modes, 2 and 3 on either axis, bring CLAMP into the key. Plain repeat and
  // clamp share one texture.
  if ((clamp & 0xA) != 0) base ^= clamp * 0xC2B2AE3D27D4EB4Full;
  const uint32_t rows = ClutRowMask(tex0);
  uint64_t c = 0;
  if (rows != 0) {
    // The row hashes are worked out again only after the palette buffer has changed, so repeated
    // lookups with one palette reuse them.
    if (clutVersionSeen_ != ClutVersion(*bridge.gs)) {
      const uint32_t* clut = bridge.gs->clut->data();
      for (uint32_t r = 0; r < 16; ++r) {
        uint64_t h = 0x14650FB0739D0383ull ^ clut[r * 16];
        h *= 0x100000001B3ull;
        for (uint32_t k = 1; k < 16; ++k) h = (h ^ clut[r * 16 + k]) * 0x100000001B3ull;
        clutRowHashes_[r] = h;
      }
      clutVersionSeen_ = ClutVersion(*bridge.gs);
    }
    c = 0x9E3779B97F4A7C15ull;
    for (uint32_t r = 0; r < 16; ++r) {
      if ((rows >> r & 1) == 0) continue;
      // A row held by the CPU is identified by its colours. One loaded on the GPU has no colours
      // to hash here, so its load count stands in, and every new load leads to a new key.
      const uint64_t v = (bridge.cpuClutRows >> r & 1) != 0
                             ? clutRowHashes_[r]
                             : ~(bridge.gpuClutLoads[r] * 0xC2B2AE3D27D4EB4Full);
      c = (c ^ r ^ v) * 0xFF51AFD7ED558CCDull;
    }
  }
  uint64_t key = base ^ texa * 0x165667B19E3779F9ull ^ c * 0x27D4EB2F165667C5ull;
  gs::MipLevelTable mips;
  gs::MipLevels(mips, context);
  const uint32_t count = gs::NoMipmaps(context) == 0 ? 1 : mips.count;
  // Starts at 1 because the base level's address and width are already in tex0.
  for (uint32_t i = 1; i < count; ++i) {
    key ^= ((uint64_t{mips.base[i]} << 6) | mips.width[i]) * (i + 0x9E3779B97F4A7C15ull);
  }
  if (levels >= 2) key ^= levels * 0xD6E8FEB86659FD93ull;
  if (clutRowsOut != nullptr) *clutRowsOut = rows;
  return key;
}

// Returns the renderer's key for a texture that matches current memory, making or refreshing it as
// needed. In an entry, textureKey 0 means that it owns no texture.
uint64_t TextureCache::Get(GpuBridge& bridge, const gs::ContextRegisters& context, uint64_t texa,
                           uint32_t width, uint32_t height, uint32_t levels) {
  ps2gpu::GsRenderer& renderer = bridge.Renderer();
  const uint64_t tex0 = context.tex0;
  const uint32_t psm = static_cast<uint32_t>(tex0 >> 20 & 0x3F);
  uint32_t clutRows = 0;
  const uint64_t key = MakeKey(bridge, context, texa, levels, &clutRows);
  gs::MipLevelTable mips;
  gs::MipLevels(mips, context);
  if (gs::NoMipmaps(context) == 0) mips.count = 1;

  auto [it, made] = entries.try_emplace(key);
  Entry& entry = it->second;
  if (entry.textureKey != 0) {
    // Splicing moves the list node to the front without invalidating the stored position.
    lru.splice(lru.begin(), lru, entry.lruPosition);
  } else {
    entry.textureKey = nextTextureKey++;
    const uint32_t l = std::max(levels, mips.count);
    uint64_t rowsSum = 0;
    // Every level is charged at full width, so mipmapped textures are overestimated: 256 by 256
    // with two levels counts 4 * 256 * (256 + 128) = 393,216 bytes.
    for (uint32_t i = 0; i < l; ++i) rowsSum += std::max(height >> i, 1u);
    entry.bytes = 4ull * width * rowsSum;
    cacheBytes += entry.bytes;
    lru.push_front(key);
    entry.lruPosition = lru.begin();
    GpuSyncEpoch.fetch_add(1);
    TextureBlocks(psm, height, mips, &entry.firstBlock, &entry.endBlock);
    Register(entry);
  }

  // Draws over the texture.
  if (entry.targetCountSeen != bridge.targets.size()) {
    // The list uses each target's full extent, while the loop after it tests only the part drawn
    // so far. A target that grows by drawing is thus already listed.
    entry.overlappingTargets.clear();
    for (auto& [targetKey, target] : bridge.targets) {
      if (target.firstBlock < entry.endBlock && target.fullEndBlock > entry.firstBlock) {
        entry.overlappingTargets.push_back(&target);
      }
    }
    entry.targetCountSeen = bridge.targets.size();
  }
  for (const GpuTarget* target : entry.overlappingTargets) {
    if (target->markedAt > entry.validStamp && target->firstBlock < entry.endBlock &&
        target->drawnToBlock > entry.firstBlock) {
      // A 24-bit target never writes the top byte that these formats read.
      if (!(IsTopByteFormat(psm) && Is24BitFormat(target->psm))) entry.valid = 0;
    }
  }

  // Replacements and upscaling in force.
  TextureSwitches& switches = TheTextureSwitches();
  const bool packIndexed = texture_pack::texture_count.load() != 0 && switches.packOn.load();
  bool packCheck = false;
  if (packIndexed) {
    packCheck = true;
  } else if (texture_pack::builtins_present.load()) {
    // These eight bits are the two size exponents, giving 256 shapes. Each shape has a bit mask
    // indexed by format, which spares other textures the search for a built-in replacement.
    const uint32_t shape = static_cast<uint32_t>(tex0 >> 26 & 0xFF);
    packCheck = (texture_pack::builtin_shapes[shape].load() >> psm & 1) != 0;
  }
  const uint32_t factor = switches.hdOn.load() ? switches.hdScale.load() : 1;
  const uint64_t generation = switches.generation.load();
  // Spares were made under the old switches, so all of them are dropped at once. Entries are
  // handled singly, each on its next use.
  if (settingsSeen != generation) {
    for (auto& [id, spare] : spares) {
      if (spare.textureKey != 0) renderer.RemoveTexture(spare.textureKey);
    }
    spares.clear();
    spareLru.clear();
    spareBytes = 0;
    if (settingsSeen != 0) {
      // The switch reached the cache; what it changes shows in the pictures, which vary between
      // drivers, so the cache says what it takes and how it makes the next texture.
      std::fprintf(stderr, "[gpu] texture sources switched: pack %s, HD textures %ux\n",
                   switches.packOn.load() ? "on" : "off", factor);
      reportNextMade = true;
    }
    settingsSeen = generation;
  }
  if (entry.settingsSeen != generation) {
    entry.settingsSeen = generation;
    if (packCheck || factor > 1 || entry.isReplacement || entry.upscale >= 2) {
      // Clearing valid alone would not be enough: the hash test below would find memory unchanged
      // and accept the old picture. Clearing fromCpu closes that shortcut and also keeps the old
      // picture out of the spares.
      entry.fromCpu = 0;
      entry.valid = 0;
    }
  }
  // A current texture still waiting for its pack picture gets another try on each use while the
  // pack applies to it.
  if (entry.valid && entry.packPending && packCheck) UploadPackReplacement(bridge, entry);
  // The renderer no longer holds this replacement, so the entry has to be made again even if
  // memory is unchanged.
  if (entry.isReplacement && !renderer.HasReplacement(entry.replacementKey)) {
    entry.fromCpu = 0;
    entry.valid = 0;
  }

  DecodeRequest request;
  request.entry = &entry;
  request.psm = psm;
  request.tbp0 = static_cast<uint32_t>(tex0 & 0x3FFF);
  request.tbw = static_cast<uint32_t>(tex0 >> 14 & 0x3F);
  request.width = width;
  request.height = height;
  request.tex0 = tex0;
  request.clamp = context.clamp;
  request.texa = texa;
  request.mips = mips;
  request.levels = levels;
  request.clutRows = clutRows;

  // Miss with data on the GPU: decode from the GPU copy, no content hash.
  if (!entry.valid && (bridge.GpuDataIn(entry.firstBlock, entry.endBlock, psm) ||
                       (clutRows & ~bridge.cpuClutRows) != 0)) {
    ProfileScope zone(kZoneGpuMemoryInStep);
    SyncScope scope(kSyncDecodedOnGpu);
    request.fromGpu = true;
    // Factor 1: textures decoded from GPU data are not upscaled.
    DecodeOnGpu(bridge, request, 1);
    entry.isReplacement = 0;
    entry.packPending = 0;
    entry.valid = 1;
    Register(entry);
    // contentHash does not describe this picture, so a later miss from the CPU copy must neither
    // compare against it nor file the picture as a spare under it.
    entry.fromCpu = 0;
  }

  // Miss from the CPU copy.
  if (!entry.valid) {
    ProfileScope zone(kZoneGpuMemoryInStep);
    SyncScope scope(kSyncTextureFromCpu);
    bridge.readBackReason = ReadBackTexture;
    const uint64_t before = bridge.blocksToCpu;
    // GPU-held blocks in the range must reach the CPU copy before it is hashed, or the hash would
    // describe old memory.
    bridge.MemoryForCpu(entry.firstBlock, entry.endBlock, false, psm);
    if (bridge.blocksToCpu != before) {
      bridge.readBackTally[(psm << 16) | request.tbw] += bridge.blocksToCpu - before;
    }
    const uint8_t* memory = bridge.Memory();
    const uint64_t h = entry.endBlock > entry.firstBlock
                           ? XXH3_64bits(memory + size_t{entry.firstBlock} * 256,
                                         size_t{entry.endBlock - entry.firstBlock} * 256)
                           : XXH3_64bits(nullptr, 0);
    const bool dumping = TextureDumpOn();
    bool done = false;
    // Memory was touched but holds the same bytes. Moving validStamp to the current draw keeps the
    // same earlier draws from invalidating the entry again.
    if (entry.fromCpu && h == entry.contentHash) {
      ++bridge.unchanged;
      entry.validStamp = bridge.draws;
      done = true;
    }
    if (!done) {
      if (entry.changeFrame != bridge.nextFrame) {
        entry.changeFrame = bridge.nextFrame;
        entry.changesInFrame = 0;
      }
      // The fourth change within one frame marks the texture as restless, and upscaling is left
      // off for a while. Marked at frame 100, it is decoded at its own size through frame 160.
      if (entry.fromCpu && ++entry.changesInFrame >= 4) {
        entry.changingUntil = bridge.nextFrame + 60;
      }
      uint32_t f = factor;
      if ((entry.changingUntil != 0 && bridge.nextFrame <= entry.changingUntil) || dumping) f = 1;
      // Worked out here to judge whether a spare has the right size; the decode itself is given
      // the requested factor f.
      const uint32_t s = ChooseUpscale(f, f >= 2 && renderer.HasUpscaler(), width, height);
      // The outgoing picture is filed under its old content hash. A texture that alternates
      // between two contents can then swap back and forth without decoding.
      if (entry.fromCpu && entry.textureKey != 0 && !dumping) {
        const SpareId id{key, entry.contentHash};
        auto old = spares.find(id);
        if (old != spares.end()) {
          // The map would refuse a second spare under the same id and the moved texture would lose
          // its owner, so the older one is released first.
          renderer.RemoveTexture(old->second.textureKey);
          spareBytes = Minus(spareBytes, old->second.bytes);
          spareLru.erase(old->second.lruPosition);
          spares.erase(old);
        }
        SpareTexture spare;
        spare.key = key;
        spare.contentHash = entry.contentHash;
        spare.textureKey = entry.textureKey;
        spare.bytes = entry.bytes;
        spare.upscale = entry.upscale;
        spare.isReplacement = entry.isReplacement;
        spare.packPending = entry.packPending;
        spare.replacementKey = entry.replacementKey;
        spare.packKey = entry.packKey;
        spareLru.push_front(id);
        spare.lruPosition = spareLru.begin();
        spares.emplace(id, spare);
        // The bytes move from one count to the other, so the total that Evict compares with the
        // budget does not change.
        cacheBytes = Minus(cacheBytes, entry.bytes);
        spareBytes += entry.bytes;
        entry.textureKey = 0;
        entry.bytes = 0;
        entry.replacementKey = 0;
        entry.upscale = 1;
        entry.isReplacement = 0;
        entry.packPending = 0;
      }
      if (!dumping) {
        auto found = spares.find(SpareId{key, h});
        if (found != spares.end()) {
          SpareTexture& spare = found->second;
          // A replacement is usable while the renderer still holds it. A decoded picture must have
          // the scale that would be chosen now, or a switch to or from upscaling would show the
          // wrong size.
          const bool usable = spare.isReplacement ? renderer.HasReplacement(spare.replacementKey)
                                                  : spare.upscale == s;
          if (usable) {
            // Reached when the entry's picture was not moved to the spares, as with a new entry or
            // one decoded from GPU data. Its own texture is released before the spare's takes
            // over.
            if (entry.textureKey != 0) {
              renderer.RemoveTexture(entry.textureKey);
              cacheBytes = Minus(cacheBytes, entry.bytes);
            }
            entry.textureKey = spare.textureKey;
            entry.bytes = spare.bytes;
            entry.upscale = spare.upscale;
            entry.isReplacement = spare.isReplacement;
            entry.packPending = spare.packPending;
            entry.replacementKey = spare.replacementKey;
            entry.packKey = spare.packKey;
            spareBytes = Minus(spareBytes, spare.bytes);
            cacheBytes += spare.bytes;
            spareLru.erase(spare.lruPosition);
            // Erased only after the last field is copied, since spare refers into this map node.
            spares.erase(found);
            if (packCheck && entry.packPending) UploadPackReplacement(bridge, entry);
            entry.contentHash = h;
            entry.validStamp = bridge.draws;
            ++bridge.unchanged;
            done = true;
          } else {
            renderer.RemoveTexture(spare.textureKey);
            spareBytes = Minus(spareBytes, spare.bytes);
            spareLru.erase(spare.lruPosition);
            spares.erase(found);
          }
        }
      }
      if (!done) {
        if (entry.textureKey == 0) entry.textureKey = nextTextureKey++;
        entry.isReplacement = 0;
        entry.packPending = 0;
        if (dumping || packCheck) {
          entry.packKey =
              texture_pack::MakeKey(*bridge.gs, tex0, context.clamp, texa, bridge.gs->clut->data());
        }
        // The pack is asked first, and the texture is decoded only if no replacement was uploaded.
        const bool replaced = packCheck && UploadPackReplacement(bridge, entry);
        if (!replaced) {
          request.fromGpu = false;
          DecodeOnGpu(bridge, request, f);
        }
        if (reportNextMade) {
          reportNextMade = false;
          std::fprintf(stderr, "[gpu] the next texture after the switch: %ux%u %s, %ux\n", width,
                       height, replaced ? "from the pack" : "decoded",
                       replaced ? 1u : entry.upscale);
        }
        if (dumping && !entry.isReplacement) {
          static std::set<std::string> dumped;
          const std::string name = texture_pack::KeyText(entry.packKey);
          // Each name is written at most once per run, however often the texture is decoded.
          if (dumped.insert(name).second) {
            std::vector<uint32_t> pixels;
            uint32_t w = 0, hgt = 0;
            if (renderer.ReadTexture(entry.textureKey, &pixels, &w, &hgt) &&
                pixels.size() >= size_t{w} * hgt) {
              WriteBmp32(TextureDumpFolder() + "/" + name + ".bmp", pixels.data(), w, hgt);
            }
          }
        }
        entry.contentHash = h;
        ++bridge.decodes;
      }
    }
    entry.valid = 1;
    Register(entry);
    // Applies to all three outcomes: unchanged, taken from a spare or newly made. In each,
    // contentHash now matches the memory just hashed.
    entry.fromCpu = 1;
  }

  const uint64_t result = entry.textureKey;
  Evict(bridge, key);
  return result;
}

void TextureCache::Evict(GpuBridge& bridge, uint64_t keepKey) {
  ps2gpu::GsRenderer& renderer = bridge.Renderer();
  // Asked of the renderer on first use and never below 1 MiB, so zero can serve as the mark for
  // "not asked yet".
  if (budget == 0) {
    budget = std::max(renderer.TextureBudget(), kMiB);
    std::fprintf(stderr, "[gpu] textures kept on the GPU: up to %llu MB\n",
                 static_cast<unsigned long long>(budget >> 20));
  }
  // Spares may fill at most half the budget, again with a floor of 1 MiB. They go before any live
  // entry, because losing one costs a decode only if its contents return.
  const uint64_t spareLimit = std::max(budget >> 1, kMiB);
  while (!spareLru.empty() &&
         (spares.size() > 512 || spareBytes > spareLimit || spareBytes + cacheBytes > budget)) {
    const SpareId id = spareLru.back();
    spareLru.pop_back();
    auto found = spares.find(id);
    if (found == spares.end()) continue;
    GpuSyncEpoch.fetch_add(1);
    renderer.RemoveTexture(found->second.textureKey);
    spareBytes = Minus(spareBytes, found->second.bytes);
    spares.erase(found);
  }
  // At least one entry stays, even if it alone exceeds the budget.
  while (entries.size() >= 2 && (entries.size() > 4096 || spareBytes + cacheBytes > budget)) {
    const uint64_t victim = lru.back();
    // The entry Get is about to return sits at the front of the list, so meeting it at the back
    // means nothing else is left to remove.
    if (victim == keepKey) break;
    lru.pop_back();
    auto found = entries.find(victim);
    if (found == entries.end()) continue;
    GpuSyncEpoch.fetch_add(1);
    renderer.RemoveTexture(found->second.textureKey);
    // Taken out of the index while the entry still exists; erasing it first would leave the index
    // with a reference to freed memory.
    if (found->second.indexed) RemoveFromIndex(found->second);
    cacheBytes = Minus(cacheBytes, found->second.bytes);
    entries.erase(found);
  }
}

}  // namespace ps2host
