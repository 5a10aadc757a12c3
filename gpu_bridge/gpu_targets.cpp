/*
 * Keeps the GPU's colour and depth targets in step with GS memory and with one another. MarkDrawn
 * notes the blocks and pages a draw dirtied and marks the other targets over them stale; Reload
 * then writes those draws back and loads the stale rows of the target about to be used. Pixels
 * thus pass from one target to another only through GS memory, write-back first and load second.
 * MarkDrawn raises targetGeneration when new pages become dirty, and a target with no reload
 * pending whose stamp equals it skips the search for overlaps. Block ranges are half-open, and a
 * page is 32 blocks.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>

#include "diagnostics/zone_profiler.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/locked_renderer.h"
#include "gs/gs_model.h"
#include "platform/process.h"

namespace ps2host {
namespace {

bool AnyBit(const PageMask& mask) {
  return std::any_of(mask.begin(), mask.end(), [](uint64_t w) { return w != 0; });
}
bool Meets(const PageMask& a, const PageMask& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] & b[i]) != 0) return true;
  }
  return false;
}
void SetPage(PageMask& mask, uint32_t page) {
  // Pages past the end of GS memory are dropped, not wrapped to page 0, so callers may pass rows
  // that run over the end.
  if (page < kPageCount) mask[page >> 6] |= 1ull << (page & 63);
}

bool NoContaining() {
  // The environment is asked once and the answer kept, so a later change has no effect. The
  // variable's value is not looked at.
  static const bool set = [] {
    std::string value;
    return platform::GetEnvironment("PS2HOST_GPU_NO_CONTAINING", &value);
  }();
  return set;
}

}  // namespace

// Adds a stale range to what is already pending; nothing is loaded until Reload runs. A given mask
// names the exact pages, while the block range still decides the rows. An empty range, or an end
// of 0xFFFFFFFF, means the whole target.
void GpuTarget::MarkForReload(int why, uint32_t first, uint32_t end, const PageMask* mask,
                              bool scaled) {
  GpuSyncEpoch.fetch_add(1);
  const bool whole = first >= end || end == 0xFFFFFFFF;
  if (mask != nullptr) {
    for (size_t i = 0; i < reloadPages.size(); ++i) reloadPages[i] |= (*mask)[i];
  } else if (whole) {
    reloadPages = kAllPages;
  } else if (first < kBlockCount && first / 32 <= (end - 1) / 32) {
    for (uint32_t p = first / 32; p <= std::min((end - 1) / 32, kPageCount - 1); ++p) {
      SetPage(reloadPages, p);
    }
  }
  uint32_t rowFirst = 0;
  uint32_t rowEnd = 0xFFFFFFFF;
  // Blocks become rows in whole page rows, the first rounded down and the end up. With fbw 10, a
  // page height of 32 and firstBlock 0, blocks 320 to 640 give b = 320 and rows 32 to 64. A range
  // that starts before the target counts from row 0, which also keeps the unsigned subtraction
  // from wrapping.
  if (!whole && firstBlock < end) {
    const uint32_t b = std::max(fbw, 1u) * 32;
    const uint32_t h = PageHeight(psm);
    rowFirst = first < firstBlock ? 0 : ((first - firstBlock) / b) * h;
    rowEnd = ((end - firstBlock - 1 + b) / b) * h;
  }
  // A second mark widens the pending rows to cover both ranges and keeps the first reason. The
  // reload stays scaled only if every mark since the last load asked for it.
  if (needsReload) {
    scaledReload = scaledReload && scaled;
    reloadRowFirst = std::min(reloadRowFirst, rowFirst);
    reloadRowEnd = std::max(reloadRowEnd, rowEnd);
    return;
  }
  needsReload = 1;
  reloadWhy = why;
  scaledReload = scaled;
  reloadRowFirst = rowFirst;
  reloadRowEnd = rowEnd;
}

// Pages under the top left width x height pixels of the target. Sizes of 0 count as 1 so that the
// "- 1" below cannot wrap, and the width is cut to the buffer's row, because a further column
// would be a page of the next row.
PageMask TargetPageMask(const GpuTarget& target, uint32_t width, uint32_t height) {
  PageMask mask{};
  const uint32_t f = std::max(target.fbw, 1u);
  width = std::max(width, 1u);
  height = std::max(height, 1u);
  const uint32_t lastColumn = (std::min(width, f * 64) - 1) / 64;
  const uint32_t lastRow = (height - 1) / PageHeight(target.psm);
  const uint32_t firstPage = target.firstBlock / 32;
  for (uint32_t row = 0; row <= lastRow; ++row) {
    for (uint32_t column = 0; column <= lastColumn; ++column) {
      SetPage(mask, firstPage + row * f + column);
    }
  }
  return mask;
}

bool GpuTarget::SampledPageMask(uint64_t clamp, uint32_t textureWidth, uint32_t textureHeight,
                                const ps2gpu::GsVertex* records, uint32_t count,
                                PageMask* mask) const {
  *mask = {};
  const uint32_t f = std::max(fbw, 1u);
  // Bits 1 and 3 of clamp are the high bits of the two wrap modes, so this turns away both region
  // modes and leaves only repeat (0) and clamp (1). False means that no bound was found, and the
  // mask is then empty.
  if ((clamp & 0xA) != 0 || f * 64 < textureWidth || count == 0) return false;
  float sMin = INFINITY, sMax = -INFINITY, tMin = INFINITY, tMax = -INFINITY;
  for (uint32_t i = 0; i < count; ++i) {
    const ps2gpu::GsVertex& v = records[i];
    // Written as a negation so that a NaN q is refused as well as zero and negative ones.
    if (!(v.q > 0)) return false;
    const float s = v.s / v.q;
    const float t = v.t / v.q;
    if (!std::isfinite(s) || !std::isfinite(t)) return false;
    sMin = std::min(sMin, s);
    sMax = std::max(sMax, s);
    tMin = std::min(tMin, t);
    tMax = std::max(tMax, t);
  }
  // [first, end) of one axis in texels.
  auto range = [](float m, float big, uint32_t n, uint32_t wrap, uint32_t* a, uint32_t* b) {
    // One texel of margin on each side covers filtering. For n = 256 and coordinates 0.25 to 0.5,
    // lo is 63 and hi is 129, so texels 63 to 128 are taken, which lie in page columns 0 to 2.
    const double lo = std::floor(static_cast<double>(m) * n) - 1;
    const double hi = std::ceil(static_cast<double>(big) * n) + 1;
    // Under repeat, a range that leaves the texture can touch any texel, so the whole axis is
    // taken. Under clamp the range is cut to the edge texels instead, and it keeps at least one
    // texel.
    if (wrap != 0 || (lo >= 0 && hi <= n)) {
      const double first = std::min(std::max(lo, 0.0), static_cast<double>(n) - 1);
      const double end = std::min(hi, static_cast<double>(n));
      *a = static_cast<uint32_t>(first);
      *b = std::max(static_cast<uint32_t>(std::max(end, 0.0)), *a + 1);
    } else {
      *a = 0;
      *b = n;
    }
  };
  uint32_t c0, c1, r0, r1;
  range(sMin, sMax, textureWidth, static_cast<uint32_t>(clamp & 3), &c0, &c1);
  range(tMin, tMax, textureHeight, static_cast<uint32_t>(clamp >> 2 & 3), &r0, &r1);
  c1 = std::min(c1, f * 64);
  if (c0 >= c1) return false;
  const uint32_t h = PageHeight(psm);
  const uint32_t firstPage = firstBlock / 32;
  for (uint32_t row = r0 / h; row <= (r1 - 1) / h; ++row) {
    for (uint32_t column = c0 / 64; column <= (c1 - 1) / 64; ++column) {
      SetPage(*mask, firstPage + row * f + column);
    }
  }
  return true;
}

// Looking up a new key creates its entry; Reload recognises an unfilled one by its width of 0.
GpuTarget& GpuBridge::TargetFor(const GpuTargetKey& key) { return targets[key]; }

// Finds or creates the target and brings it up to date before use. The steps depend on their
// order: grow the used range, write back other targets' draws over it, write back its own draws in
// the stale rows, upload the CPU's blocks, then load from GS memory.
GpuTarget* GpuBridge::Reload(uint32_t base, uint32_t fbw, uint32_t psm, uint8_t kind,
                             uint32_t width, uint32_t height, uint32_t rowsNeeded,
                             bool neededRowsOnly) {
  const GpuTargetKey key{kind, psm, fbw, base};
  // The last target is remembered to spare the lookup for repeated calls. The pointer holds only
  // while the entry stays in targets at the same address.
  GpuTarget* t = lastReloadTarget;
  if (t == nullptr || !(lastReloadKey == key)) {
    t = &TargetFor(key);
    lastReloadKey = key;
    lastReloadTarget = t;
  }
  const uint32_t rowsEnd = EndBlockOfRows(base, fbw, psm, rowsNeeded);
  if (t->width == 0) {
    t->base = base;
    t->fbw = fbw;
    t->psm = psm;
    t->kind = kind;
    t->width = width;
    t->height = height;
    t->firstBlock = base * 32;
    t->usedEndBlock = rowsEnd;
    t->fullEndBlock = EndBlockOfRows(base, fbw, psm, height);
    t->drawnToBlock = base * 32;
    t->reloadPages = kAllPages;
  } else if (rowsEnd > t->usedEndBlock) {
    // Newly used rows may lie under draws that were not checked for this target, so the stamp is
    // cleared. If MarkDrawn or MarkWritten saw a write beyond the used rows, it left only
    // reloadOnGrowth and no pages, so everything has to be loaded again.
    t->usedEndBlock = rowsEnd;
    t->generationStamp = 0;
    if (t->reloadOnGrowth) {
      GpuSyncEpoch.fetch_add(1);
      t->reloadPages = kAllPages;
      t->scaledReload = 0;
      if (!t->needsReload) {
        t->needsReload = 1;
        t->reloadWhy = 1;
      }
      t->reloadRowFirst = 0;
      t->reloadRowEnd = 0xFFFFFFFF;
    }
  }
  // With neededRowsOnly, a pending reload that starts at or below the needed rows is put off:
  // stale rows from 224 on do not hold up a use of 200 rows. The mark stays for a later call. With
  // nothing pending, a changed generation still leads to the overlap search.
  const bool go = (!neededRowsOnly && t->needsReload) ||
                  (t->needsReload && t->reloadRowFirst < rowsNeeded) ||
                  (!t->needsReload && t->generationStamp != targetGeneration);
  if (!go) return t;

  GpuSyncEpoch.fetch_add(1);
  for (auto& [otherKey, other] : targets) {
    if (&other == t || !other.writeBackPending) continue;
    if (!(other.dirtyFirst < t->usedEndBlock && t->firstBlock < other.dirtyEnd)) continue;
    // The range is copied before WriteBack, so the mark below covers what was dirty before the
    // call.
    const uint32_t dirtyFirst = other.dirtyFirst;
    const uint32_t dirtyEnd = other.dirtyEnd;
    WriteBack(other);
    t->MarkForReload(3, dirtyFirst, dirtyEnd, nullptr, Is16BitFormat(other.psm));
  }
  t->generationStamp = targetGeneration;
  if (!t->needsReload) return t;

  const uint32_t r0 = std::min(t->height, t->reloadRowFirst);
  const uint32_t r1 = std::min(t->height, t->reloadRowEnd);
  // The rows loaded again must first hold what the GPU drew there; drawn rows elsewhere stay.
  if (t->writeBackPending) {
    // Depth is loaded whole, so it is written back whole. Otherwise only the page rows around r0
    // to r1 go: with fbw 10, page height 32 and rows 40 to 70, that is blocks 320 to 960 from the
    // target's start.
    if (t->kind == 1 || (r0 == 0 && r1 == t->height)) {
      WriteBack(*t);
    } else if (r0 < r1) {
      const uint32_t h = PageHeight(t->psm);
      const uint32_t rowBlocks = std::max(t->fbw, 1u) * 32;
      WriteBack(*t, t->firstBlock + r0 / h * rowBlocks,
                t->firstBlock + (r1 + h - 1) / h * rowBlocks);
    }
  }
  ProfileScope zone(kZoneGpuMemoryInStep);
  SyncScope scope(kSyncReload);
  ++reloads;
  UploadCpuBlocks(t->firstBlock, std::min(t->fullEndBlock, kBlockCount));
  if (gs != nullptr && gs->trace) {
    std::fprintf(gs->traceLog, "[gpu] reload %s %X/%u/%02X why %d rows %u-%u\n",
                 t->kind == 1 ? "Z" : "C", t->base, t->fbw, t->psm, t->reloadWhy, r0, r1);
  }
  ps2gpu::GsRenderer& r = Renderer();
  // The mode belongs to the renderer, not to the call, so it is switched off again after the load.
  // A 16-bit target never uses it.
  r.SetReloadMode(t->scaledReload && !Is16BitFormat(t->psm));
  if (t->kind == 1) {
    // Depth buffers are always reloaded whole.
    r.MemoryToDepth(t->base, t->width, t->height, t->fbw, t->psm);
  } else if (r0 == 0 && r1 == t->height) {
    r.MemoryToTarget(t->base, t->fbw, t->psm, t->width, t->height);
  } else if (r0 < r1) {
    uint32_t c0 = 0;
    uint32_t c1 = t->width;
    // Narrows the load to the page columns that are stale. With base 0 and fbw 10, pages 12 and 23
    // are columns 2 and 3, giving pixels 128 to 256. Without any set bit smallest would stay
    // 0xFFFFFFFF, hence the AnyBit test.
    if (AnyBit(t->reloadPages) && t->fullEndBlock <= kBlockCount) {
      const uint32_t firstPage = t->base;  // pages are 32 blocks: the base in pages
      const uint32_t g = std::max(t->fbw, 1u);
      uint32_t smallest = 0xFFFFFFFF, largest = 0;
      bool fullWidth = false;
      for (uint32_t p = 0; p < kPageCount; ++p) {
        if ((t->reloadPages[p >> 6] >> (p & 63) & 1) == 0) continue;
        // A page before the target has no column in it, so the full width is loaded.
        if (p < firstPage) {
          fullWidth = true;
          break;
        }
        const uint32_t c = (p - firstPage) % g;
        smallest = std::min(smallest, c);
        largest = std::max(largest, c);
      }
      if (!fullWidth) {
        c0 = std::min(smallest * 64, t->width);
        c1 = std::min((largest + 1) * 64, t->width);
      }
    }
    r.MemoryToTargetRows(t->base, t->fbw, t->psm, t->width, t->height, r0, r1 - r0, c0, c1);
  }
  r.SetReloadMode(false);
  // The marks are cleared even when the stale rows lay wholly below the target and nothing was
  // loaded. The row range returns to the whole height, the page mask to empty.
  t->reloadRowFirst = 0;
  t->reloadRowEnd = 0xFFFFFFFF;
  t->reloadPages = {};
  ++t->reloads[std::clamp(t->reloadWhy, 0, 3)];
  t->needsReload = 0;
  t->reloadOnGrowth = 0;
  return t;
}

// Looks for a colour target of the same width and format that starts at a lower page and holds
// page fbp inside it. The outputs are written only when one is found.
GpuTarget* GpuBridge::Containing(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t* rowsOut,
                                 uint32_t* columnsOut, uint32_t minRows) {
  if (NoContaining()) return nullptr;
  const uint32_t block = fbp * 32;
  bool inside = false;
  for (const auto& [key, t] : targets) {
    // A cheap first test: unless some colour target of this width has been drawn over this block,
    // there is no need to search.
    if (t.kind == 0 && t.fbw == fbw && block >= t.firstBlock && block < t.drawnToBlock) {
      inside = true;
      break;
    }
  }
  if (!inside) return nullptr;
  GpuTarget* winner = nullptr;
  uint32_t winnerRows = 0;
  uint32_t winnerColumns = 0;
  const uint32_t g = std::max(fbw, 1u);
  for (auto& [key, t] : targets) {
    if (t.kind != 0 || t.fbw != fbw || t.psm != psm || t.base >= fbp) continue;
    // The page distance splits into columns and page rows. With base 0, fbw 10, fbp 73 and page
    // height 32, h is 3 (192 pixels across) and l is 224 rows down. A caller without columnsOut
    // cannot express a sideways offset, so such targets are passed over.
    const uint32_t h = (fbp - t.base) % g;
    const uint32_t l = ((fbp - t.base) / g) * PageHeight(psm);
    if (h != 0 && columnsOut == nullptr) continue;
    // The sum is taken in 64 bits, so a very large minRows cannot wrap and pass.
    if (l >= t.height || t.height < uint64_t{minRows} + l) continue;
    // Of several candidates the one with the highest base wins, the nearest below fbp.
    if (winner == nullptr || t.base > winner->base) {
      winner = &t;
      winnerRows = l;
      winnerColumns = h * 64;
    }
  }
  if (winner == nullptr) return nullptr;
  *rowsOut = winnerRows;
  if (columnsOut != nullptr) *columnsOut = winnerColumns;
  static std::set<std::tuple<uint32_t, uint32_t, uint32_t>> logged;
  if (logged.insert({fbp, fbw, psm}).second) {
    std::fprintf(stderr, "[gpu] %X/%u/%02X drawn inside %X, %u rows down\n", fbp, fbw, psm,
                 winner->base, winnerRows);
  }
  return winner;
}

void GpuBridge::MarkDrawn(GpuTarget& t, uint32_t x0, uint32_t x1, uint32_t yEnd, uint32_t y0) {
  // A record Reload has not filled has no rows: its last row would be -1, every page row after.
  if (t.height == 0) return;
  const uint32_t f = std::max(t.fbw, 1u);
  const uint32_t ph = PageHeight(t.psm);
  // Rows and columns are forced to at least one pixel inside the target, so an empty or outlying
  // rectangle still marks a page.
  const uint32_t e = std::min(t.height, std::max(yEnd, y0 + 1));
  const uint32_t firstRow = std::min(e - 1, y0);
  const uint32_t u = firstRow / ph;
  const uint32_t v = (e - 1) / ph;
  const uint32_t w = std::min(f * 64, x1);
  const uint32_t firstColumn = w == 0 ? 0 : std::min(w - 1, x0);
  const uint32_t a = firstColumn / 64;
  const uint32_t b = (std::max(firstColumn + 1, w) - 1) / 64;
  t.drawnWidth = std::max(t.drawnWidth, std::min(t.width, x1));

  // A draw within the pages of the last one changes no dirty state, so only the height and the
  // draw order move on. This holds only if passFlag is cleared whenever the dirty pages are, as
  // ForgetTargets does.
  if (t.passFlag && a >= t.lastRect[0] && b <= t.lastRect[1] && u >= t.lastRect[2] &&
      v <= t.lastRect[3]) {
    t.drawnHeight = std::max(t.drawnHeight, e);
    t.markedAt = ++draws;
    return;
  }
  PageMask mask{};
  const uint32_t firstPage = t.firstBlock / 32;
  for (uint32_t row = u; row <= v; ++row) {
    for (uint32_t column = a; column <= b; ++column) SetPage(mask, firstPage + f * row + column);
  }
  // The block range covers full page rows, while the mask holds the exact pages. With fbw 10, page
  // height 32 and rows 40 to 99, u is 1 and v is 3, so blocks 320 to 1280 from the start.
  const uint32_t g = t.firstBlock + u * f * 32;
  const uint32_t d = t.firstBlock + (v + 1) * f * 32;
  // Must be decided before the dirty state is merged below, or every draw would look known.
  bool known = t.writeBackPending && g >= t.dirtyFirst && d <= t.dirtyEnd;
  for (size_t i = 0; known && i < mask.size(); ++i) {
    if ((mask[i] & ~t.dirtyPages[i]) != 0) known = false;
  }
  t.writeBackPending = 1;
  t.drawnHeight = std::max(t.drawnHeight, e);
  t.drawnToBlock = std::max(t.drawnToBlock, EndBlockOfRows(t.base, t.fbw, t.psm, t.drawnHeight));
  t.usedEndBlock = std::max(t.usedEndBlock, t.drawnToBlock);
  t.dirtyFirst = std::min(t.dirtyFirst, g);
  t.dirtyEnd = std::max(t.dirtyEnd, d);
  for (size_t i = 0; i < mask.size(); ++i) t.dirtyPages[i] |= mask[i];
  t.lastRect[0] = a;
  t.lastRect[1] = b;
  t.lastRect[2] = u;
  t.lastRect[3] = v;
  t.passFlag = 1;
  t.markedAt = ++draws;
  if (known) return;
  GpuSyncEpoch.fetch_add(1);
  ++targetGeneration;
  for (auto& [key, other] : targets) {
    if (&other == &t) continue;
    if (!(other.firstBlock < d && g < other.fullEndBlock)) continue;
    // Rows the other target already uses become stale now. Draws past them matter only if it
    // grows, so a flag is enough and saves a reload.
    if (g < other.usedEndBlock) {
      other.MarkForReload(2, g, d, &mask, Is16BitFormat(t.psm));
    } else {
      other.reloadOnGrowth = 1;
    }
  }
}

// Reloads only if the pages in mask are stale here or dirty in another target. One needed row
// leaves the used range as it is, and false for neededRowsOnly makes the whole pending range load.
void GpuBridge::ReloadIfOverlapped(GpuTarget& t, const PageMask& mask) {
  bool reload = t.needsReload && Meets(mask, t.reloadPages);
  for (auto it = targets.begin(); !reload && it != targets.end(); ++it) {
    const GpuTarget& other = it->second;
    if (&other != &t && other.writeBackPending && Meets(other.dirtyPages, mask)) reload = true;
  }
  if (reload) Reload(t.base, t.fbw, t.psm, 0, t.width, t.height, 1, false);
}

bool GpuBridge::GpuDataIn(uint32_t firstBlock, uint32_t endBlock, uint32_t psm) const {
  // Top-byte formats read only bits 24 to 31, which a 24-bit target does not write, so its draws
  // are no GPU data for them. For the same reason a GpuAhead block counts only when its full word
  // was written.
  const bool topByte = IsTopByteFormat(psm);
  for (const auto& [key, t] : targets) {
    if (!t.writeBackPending || !(t.dirtyFirst < endBlock && firstBlock < t.dirtyEnd)) continue;
    if (topByte && Is24BitFormat(t.psm)) continue;
    return true;
  }
  const uint32_t end = std::min(endBlock, kBlockCount);
  for (uint32_t block = firstBlock; block < end; ++block) {
    if (blockStates[block] != GpuAhead) continue;
    if (!topByte || fullWordBlocks[block]) return true;
  }
  return false;
}

void GpuBridge::SetInternalResolution(unsigned scale) {
  // Draws must reach GS memory first, because ForgetTargets drops the pending flags without
  // writing anything back.
  for (auto& [key, t] : targets) {
    if (t.writeBackPending) WriteBack(t);
  }
  Renderer().SetScale(scale);
  ForgetTargets();
  std::fprintf(stderr, "[gpu] internal resolution: %ux\n", scale);
}

void GpuBridge::ForgetTargets() {
  // The entries keep their size and used rows; only their content is given up, so the next Reload
  // fills them from memory. Callers must write back first whatever they want to keep. A dirty
  // range from kNoBlock to 0 is empty and lets the min and max in MarkDrawn start afresh.
  for (auto& [key, t] : targets) {
    t.writeBackPending = 0;
    t.needsReload = 1;
    t.reloadOnGrowth = 0;
    t.reloadWhy = 0;
    t.scaledReload = 0;
    t.reloadRowFirst = 0;
    t.reloadRowEnd = 0xFFFFFFFF;
    t.reloadPages = kAllPages;
    t.dirtyFirst = kNoBlock;
    t.dirtyEnd = 0;
    t.dirtyPages = {};
    t.passFlag = 0;
    t.generationStamp = 0;
  }
  ++targetGeneration;
  GpuSyncEpoch.fetch_add(1);
}

}  // namespace ps2host
