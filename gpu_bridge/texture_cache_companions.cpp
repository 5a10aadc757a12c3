/*
 * Fills cached GS textures and keeps an index of the GS memory they came from. The index holds one
 * list of block ranges per 32-block page, so a write to memory finds the entries it touches
 * without walking the whole cache. An entry's texels come either from DecodeOnGpu, which first
 * brings the GPU copy of GS memory up to date, or from UploadPackReplacement, which binds an image
 * of the texture pack. Both stamp the entry with the bridge's draw count.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/locked_renderer.h"
#include "gpu_bridge/texture_cache.h"
#include "gpu_bridge/texture_pack_index.h"
#include "gs/gs_model.h"
#include "platform/process.h"

namespace ps2host {
namespace {

// PS2HOST_GPU_TEXDUMP: the TBP0 (hexadecimal) of the textures to dump; -1 when unset.
int64_t TexDumpBase() {
  // Read once, at the first call; later changes to the environment have no effect. Text without
  // hexadecimal digits parses as 0 and so selects TBP0 0.
  static const int64_t base = [] {
    std::string value;
    if (!platform::GetEnvironment("PS2HOST_GPU_TEXDUMP", &value)) return int64_t{-1};
    return static_cast<int64_t>(std::strtoul(value.c_str(), nullptr, 16));
  }();
  return base;
}

bool CountDecodes() {
  static const bool on = [] {
    std::string value;
    // Only the variable's presence counts: a value of "0" turns counting on too.
    return platform::GetEnvironment("PS2HOST_GPU_COUNT", &value);
  }();
  return on;
}

// Pages [first / 32, (max(end, first + 1) - 1) / 32], capped at page 511.
void PageSpan(uint32_t first, uint32_t end, uint32_t* a, uint32_t* b) {
  *a = first / 32;
  *b = std::min((std::max(end, first + 1) - 1) / 32, kPageCount - 1);
}

}  // namespace

TextureCache::TextureCache() { entries.max_load_factor(1.0f), spares.max_load_factor(1.0f); }

// The flag is set even when the range starts beyond GS memory and no page gets a record, so such
// an entry is not looked at again. Blocks 0x30 to 0x50 (end exclusive) lie on pages 1 and 2 and
// get a record on each.
void TextureCache::Register(Entry& entry) {
  if (entry.indexed) return;
  entry.indexed = 1;
  if (entry.firstBlock > kBlockCount - 1) return;
  uint32_t a = 0, b = 0;
  PageSpan(entry.firstBlock, entry.endBlock, &a, &b);
  for (uint32_t p = a; p <= b; ++p) pages[p].push_back({entry.firstBlock, entry.endBlock, &entry});
}

// The entry's block range must still be the one it was registered with, since it decides which
// pages are searched. Order within a page does not matter, so the last record fills the gap.
void TextureCache::RemoveFromIndex(Entry& entry) {
  entry.indexed = 0;
  if (entry.firstBlock > kBlockCount - 1) return;
  uint32_t a = 0, b = 0;
  PageSpan(entry.firstBlock, entry.endBlock, &a, &b);
  for (uint32_t p = a; p <= b; ++p) {
    std::vector<PageRecord>& list = pages[p];
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].entry != &entry) continue;
      list[i] = list.back();
      list.pop_back();
      break;
    }
  }
}

void TextureCache::InvalidateBlocks(uint32_t firstBlock, uint32_t endBlock) {
  scratch_.clear();
  if (firstBlock > kBlockCount - 1 || endBlock == 0 || firstBlock / 32 > (endBlock - 1) / 32) {
    return;
  }
  const uint32_t last = std::min((endBlock - 1) / 32, kPageCount - 1);
  for (uint32_t p = firstBlock / 32; p <= last; ++p) {
    for (const PageRecord& record : pages[p]) {
      if (record.firstBlock < endBlock && record.endBlock > firstBlock) {
        record.entry->valid = 0;
        scratch_.push_back(record.entry);
      }
    }
  }
  // Removal waits until the walk is over because it reorders the very lists being walked. An entry
  // spanning several pages is in scratch_ once per page; the indexed flag lets only the first one
  // through.
  for (Entry* entry : scratch_) {
    if (entry->indexed) RemoveFromIndex(*entry);
  }
}

void TextureCache::Clear() {
  entries.clear();
  lru.clear();
  spares.clear();
  spareLru.clear();
  // The records point into entries, so none may outlive it.
  for (auto& page : pages) page.clear();
  cacheBytes = 0;
  spareBytes = 0;
  budget = 0;
}

void TextureCache::DecodeOnGpu(GpuBridge& bridge, const DecodeRequest& request, uint32_t upscale) {
  Entry& entry = *request.entry;
  for (auto& [key, target] : bridge.targets) {
    if (!target.writeBackPending) continue;
    if (!(target.dirtyFirst < entry.endBlock && entry.firstBlock < target.dirtyEnd)) continue;
    // A 24-bit target leaves the top byte of each word alone, and that byte is all such a texture
    // reads, so a write-back would change nothing here.
    if (IsTopByteFormat(request.psm) && Is24BitFormat(target.psm)) continue;
    bridge.WriteBack(target, entry.firstBlock, entry.endBlock);
  }
  // Like the write-backs above, this must come before DecodeTexture, which reads the GPU copy.
  bridge.UploadCpuBlocks(entry.firstBlock, std::min(entry.endBlock, kBlockCount));

  ps2gpu::GsRenderer& renderer = bridge.Renderer();
  ps2gpu::GsDecodeRequest d;
  d.tbp = request.tbp0;
  d.tbw = request.tbw;
  d.psm = request.psm;
  d.tw = request.width;
  d.th = request.height;
  d.wms = static_cast<uint32_t>(request.clamp & 3);
  // The shift binds tighter than the mask, so this is (clamp >> 2) & 3. The fields below are cut
  // out the same way; MINV spans bits 24 to 33, which needs the 64-bit value.
  d.wmt = static_cast<uint32_t>(request.clamp >> 2 & 3);
  d.minu = static_cast<uint32_t>(request.clamp >> 4 & 0x3FF);
  d.maxu = static_cast<uint32_t>(request.clamp >> 14 & 0x3FF);
  d.minv = static_cast<uint32_t>(request.clamp >> 24 & 0x3FF);
  d.maxv = static_cast<uint32_t>(request.clamp >> 34 & 0x3FF);
  d.texaLow = static_cast<uint32_t>(request.texa & 0x80FF);
  d.ta1 = static_cast<uint32_t>(request.texa >> 32 & 0xFF);
  d.csa = static_cast<uint32_t>(request.tex0 >> 56 & 0x1F);
  d.levels = request.mips.count;
  // The renderer's tables are indexed by the level itself (index 0 stands for TBP0 and TBW).
  for (uint32_t l = 1; l < 7 && l < request.mips.count; ++l) {
    d.mipTbp[l] = request.mips.base[l];
    d.mipTbw[l] = request.mips.width[l];
  }
  d.gpuLevels = request.levels;

  const uint32_t chosen =
      ChooseUpscale(upscale, upscale >= 2 && renderer.HasUpscaler(), request.width, request.height);
  entry.upscale = chosen;
  d.upscale = upscale;
  uint64_t bytes = 0;
  if (chosen > 1) {
    // Four bytes per upscaled texel, times 4/3 for a full mip chain: 64x64 at factor 2 gives 2 * 2
    // * 16 * 4096 / 3 = 87381 bytes.
    bytes = uint64_t{chosen} * chosen * 16 * request.width * request.height / 3;
  } else {
    const uint32_t l = std::max(request.mips.count, request.levels);
    uint64_t rows = 0;
    // Every level is charged at the full width, only the rows shrink: 64x32 with 3 levels has 32 +
    // 16 + 8 = 56 rows, so 14336 bytes.
    for (uint32_t i = 0; i < l; ++i) rows += std::max(request.height >> i, 1u);
    bytes = 4ull * request.width * rows;
  }
  if (bytes != entry.bytes) {
    // The entry's old size is swapped for the new one; the test keeps the unsigned total from
    // wrapping below zero.
    cacheBytes = (cacheBytes > entry.bytes ? cacheBytes - entry.bytes : 0) + bytes;
    entry.bytes = bytes;
  }
  if (request.clutRows != 0) {
    // Only rows the CPU holds and the renderer has not received yet: 0x000F held and 0x0003
    // uploaded leaves 0x000C.
    const uint32_t rows = bridge.cpuClutRows & ~bridge.uploadedClutRows;
    if (rows != 0) renderer.UploadClut(bridge.gs->clut->data(), rows);
    bridge.uploadedClutRows |= bridge.cpuClutRows;
  }
  GpuSyncEpoch.fetch_add(1);
  renderer.DecodeTexture(entry.textureKey, &d);

  if (TexDumpBase() >= 0 && TexDumpBase() == request.tbp0 && dumpTries < 64) {
    std::vector<uint32_t> pixels;
    uint32_t w = 0, h = 0;
    // Counted before the read, so failed reads use up the 64 tries as well.
    const uint32_t number = dumpTries++;
    if (renderer.ReadTexture(entry.textureKey, &pixels, &w, &h)) {
      char name[96];
      std::snprintf(name, sizeof name, "gpu_tex_%u_%llu.rgba", number,
                    static_cast<unsigned long long>(bridge.gs->primitives));
      if (std::FILE* file = std::fopen(name, "wb")) {
        const size_t count = std::min(pixels.size(), size_t{w} * h);
        std::fwrite(pixels.data(), 4, count, file);
        std::fclose(file);
      }
      std::fprintf(stderr, "[texdump] %s: %ux%u psm %02X, %s\n", name, w, h, request.psm,
                   request.fromGpu ? "from the GPU's memory" : "from the CPU's");
    }
  }
  if (CountDecodes()) {
    char text[96];
    std::snprintf(text, sizeof text, "psm %02X tbp %04X tbw %u %ux%u clutrows %d", request.psm,
                  request.tbp0, request.tbw, request.width, request.height,
                  (request.clutRows & ~bridge.cpuClutRows) != 0 ? 1 : 0);
    ++decodeTally[text];
  }
  entry.validStamp = bridge.draws;
  ++bridge.onGpu;
}

// On false the entry keeps its earlier binding fields; only packPending is updated, which tells a
// caller whether the image may still arrive.
bool UploadPackReplacement(GpuBridge& bridge, TextureCache::Entry& entry) {
  bool pending = false;
  const std::shared_ptr<texture_pack::Image> image = texture_pack::Find(entry.packKey, &pending);
  entry.packPending = pending ? 1 : 0;
  if (!image) return false;
  ps2gpu::GsRenderer& renderer = bridge.Renderer();
  auto upload = [&](const texture_pack::Image& one) {
    const uint64_t start = SyncScope::Start();
    const bool done =
        renderer.UploadReplacement(one.id, static_cast<uint32_t>(one.format), one.width, one.height,
                                   one.levels, one.bytes.data(), one.bytes.size());
    SyncScope::End(kSyncPackUpload, start);
    return done;
  };
  if (!renderer.HasReplacement(image->id) && !upload(*image)) return false;
  // The companion is optional: if its upload fails, the image is bound without a link and the
  // result is still true.
  if (const std::shared_ptr<texture_pack::Image>& companion = image->companion) {
    const bool held = renderer.HasReplacement(companion->id) || upload(*companion);
    if (held) renderer.LinkReplacement(image->id, companion->id);
  }
  GpuSyncEpoch.fetch_add(1);
  renderer.BindReplacement(entry.textureKey, image->id);
  entry.isReplacement = 1;
  entry.replacementKey = image->id;
  entry.validStamp = bridge.draws;
  ++bridge.texturesReplaced;
  return true;
}

}  // namespace ps2host
