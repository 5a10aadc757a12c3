/*
 * Connects the GS model to the GPU bridge: InstallGsHooks sets callbacks through which draws,
 * memory accesses, transfers, palette loads and local copies reach the GPU side. The memory hooks
 * share blockStates, which tells for each block whether the CPU or the GPU has the newer data, and
 * they write dirty targets back before that memory is read or overwritten. Writes end in
 * MarkWritten, which makes targets and cached textures over the range stale. The picture takes its
 * own path: HandOverPicture stores which buffer is displayed, and PictureSource reads it back
 * under the renderer's lock.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "diagnostics/zone_profiler.h"
#include "gpu_bridge/draw_hooks.h"
#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gs_hooks.h"

#include "display/renderer_picture_hook.h"
#include "gpu_bridge/locked_renderer.h"
#include "gpu_bridge/native_draw_hook.h"
#include "gpu_bridge/native_mesh_state.h"
#include "gpu_bridge/pc_effects.h"
#include "gpu_bridge/texture_pack_index.h"
#include "gpu_bridge/texture_switches.h"
#include "gs/gs_frame_end.h"
#include "gs/gs_model.h"
#include "platform/process.h"

namespace ps2host {
namespace {

uint32_t Field(uint64_t value, int shift, int bits) {
  // The width must stay below 64, since a shift by 64 is undefined, and at most 32 bits survive
  // the cast.
  return static_cast<uint32_t>(value >> shift & ((1ull << bits) - 1));
}

// The rows of the CLUT a texture format reads (CSA taken as 0 under CSM2).
uint32_t ClutRows(uint64_t tex0) {
  const uint32_t psm = Field(tex0, 20, 6);
  // The mask lets both 8-bit formats through, 0x13 and 0x1B. They use all 256 entries, so all 16
  // rows of 16.
  if ((psm & 0x37) == 0x13) return 0xFFFF;
  if (psm != 0x14 && psm != 0x24 && psm != 0x2C) return 0;
  const uint32_t csa = Field(tex0, 55, 1) != 0 ? 0 : Field(tex0, 56, 5);
  // A 4-bit format reads one row, and CSA 16 to 31 fold onto rows 0 to 15: CSA 18 gives row 2, the
  // mask 4.
  return 1u << (csa & 15);
}

bool LocalCopyOn() {
  static const bool on = [] {
    std::string value;
    // On unless the variable is exactly "0"; read once and kept.
    return !(platform::GetEnvironment("PS2HOST_GPU_LOCAL_COPY", &value) && value == "0");
  }();
  return on;
}

// Page width and height of a format for copies on the GPU; false when not copied there.
bool CopyPageSize(uint32_t psm, uint32_t* width, uint32_t* height) {
  // The top-byte formats 0x1B, 0x24 and 0x2C live in 32-bit words, so they share the 64 x 32 page
  // of format 0x00.
  switch (psm) {
    case 0x00:
    case 0x01:
    case 0x30:
    case 0x31:
    case 0x1B:
    case 0x24:
    case 0x2C:
      *width = 64;
      *height = 32;
      return true;
    case 0x02:
    case 0x0A:
    case 0x32:
    case 0x3A:
      *width = 64;
      *height = 64;
      return true;
    case 0x13:
      *width = 128;
      *height = 64;
      return true;
    case 0x14:
      *width = 128;
      *height = 128;
      return true;
    default:
      return false;
  }
}

// Both ranges are half-open, so ranges that only touch do not meet.
bool DirtyMeets(const GpuTarget& t, uint32_t first, uint32_t end) {
  return t.writeBackPending && t.dirtyFirst < end && first < t.dirtyEnd;
}

// A CPU or GPU write over [first, end) leaves every target over it to be reloaded.
void MarkWritten(GpuBridge& bridge, uint32_t first, uint32_t end) {
  for (auto& [key, t] : bridge.targets) {
    if (!(t.firstBlock < end && first < t.fullEndBlock)) continue;
    // A write under the drawn rows makes the target stale at once. One further down matters only
    // if the target's used rows grow, which Reload checks through reloadOnGrowth.
    if (first < t.drawnToBlock) {
      t.MarkForReload(1, first, end, nullptr, false);
    } else {
      t.reloadOnGrowth = 1;
    }
  }
  bridge.textures.InvalidateBlocks(first, end);
}

}  // namespace

std::unordered_set<uint64_t>& HeldMeshes() {
  static std::unordered_set<uint64_t> held;
  return held;
}

void CpuAccessHook(GpuBridge& bridge, uint32_t firstBlock, uint32_t endBlock, bool write) {
  // The reason is set before the call so that it is in place for any read-back MemoryForCpu makes.
  bridge.readBackReason = write ? ReadBackWrite : ReadBackRead;
  bridge.MemoryForCpu(firstBlock, endBlock, write, 0xFFFFFFFF);
}

// Takes over a transfer from the CPU. The flags have one entry per block, counted from firstBlock:
// 0 is untouched, 1 is written in part, and other values hand the block to the CPU.
void TransferHook(GpuBridge& bridge, uint32_t firstBlock, uint32_t endBlock, const uint8_t* flags) {
  bridge.readBackReason = ReadBackWrite;
  GpuSyncEpoch.fetch_add(1);
  // Flush comes first because the patch fields are replaced below; blocks still pending from an
  // earlier transfer need the old rectangle.
  bridge.Flush();
  // Starting crossed over, lo and hi stay so when no flag is set, and the hook returns. For blocks
  // 100 to 108 with flags at 102 and 105, they end as 102 and 106.
  uint32_t lo = endBlock;
  uint32_t hi = firstBlock;
  for (uint32_t b = firstBlock; b < endBlock; ++b) {
    if (flags[b - firstBlock] == 0) continue;
    lo = std::min(lo, b);
    hi = b + 1;
  }
  if (lo >= hi) return;
  for (auto& [key, t] : bridge.targets) {
    // Drawn pixels go to GS memory before the blocks are sorted, since a block written in part
    // must keep the pixels the transfer left alone.
    if (DirtyMeets(t, lo, hi)) bridge.WriteBack(t, lo, hi);
  }
  const gs::Gs& gs = *bridge.gs;
  // The destination half of the registers describes the written rectangle for the later patch,
  // which runs at the latest from transferDoneHook.
  bridge.patchDbp = Field(gs.bitbltbuf, 32, 14);
  bridge.patchDbw = Field(gs.bitbltbuf, 48, 6);
  bridge.patchDpsm = Field(gs.bitbltbuf, 56, 6);
  bridge.patchDsax = Field(gs.trxpos, 32, 11);
  bridge.patchDsay = Field(gs.trxpos, 48, 11);
  bridge.patchRrw = Field(gs.trxreg, 0, 12);
  bridge.patchRrh = Field(gs.trxreg, 32, 12);
  const uint32_t end = std::min(hi, kBlockCount);
  for (uint32_t b = lo; b < end; ++b) {
    const uint8_t flag = flags[b - firstBlock];
    if (flag == 0) continue;
    if (flag == 1 && bridge.blockStates[b] == GpuAhead) {
      // Written in part over GPU data: Flush patches only the written pixels in.
      bridge.pendingBlocks.push_back(b);
      continue;
    }
    // The CPU now has the newer data, so the note that the GPU wrote full words no longer applies.
    bridge.blockStates[b] = CpuAhead;
    bridge.fullWordBlocks[b] = false;
  }
  MarkWritten(bridge, lo, hi);
}

// Returns true when the palette was loaded on the GPU. On false the rows are noted as coming from
// the CPU. Each row touched is in just one of cpuClutRows and uploadedClutRows afterwards, so the
// two updates belong together.
bool ClutLoadHook(GpuBridge& bridge, uint64_t tex0, uint64_t texa) {
  GpuSyncEpoch.fetch_add(1);
  const uint32_t rows = ClutRows(tex0);
  auto onCpu = [&] {
    bridge.cpuClutRows |= rows;
    bridge.uploadedClutRows &= ~rows;
    return false;
  };
  // CSM2 palettes are left to the CPU.
  if (Field(tex0, 55, 1) != 0) return onCpu();
  const uint32_t cbp = Field(tex0, 37, 14);
  const uint32_t first = std::min(cbp, kBlockCount);
  const uint32_t end = std::min(cbp + 8, kBlockCount);
  // GPU data can be in a target not yet written back or already in GS memory on the GPU, so both
  // are looked at.
  bool gpuData = false;
  for (const auto& [key, t] : bridge.targets) gpuData = gpuData || DirtyMeets(t, first, end);
  for (uint32_t b = first; b < end && !gpuData; ++b) gpuData = bridge.blockStates[b] == GpuAhead;
  if (!gpuData) return onCpu();
  {
    ProfileScope zone(kZoneGpuMemoryInStep);
    SyncScope scope(kSyncClutLoad);
    // LoadClut reads GS memory on the GPU, so target draws and newer CPU blocks must both be there
    // first.
    for (auto& [key, t] : bridge.targets) {
      if (DirtyMeets(t, first, end)) bridge.WriteBack(t, first, end);
    }
    bridge.UploadCpuBlocks(first, end);
    ps2gpu::GsClutLoad load;
    load.cbp = cbp;
    load.cpsm = Field(tex0, 51, 4);
    load.csa = Field(tex0, 56, 5);
    load.eightBit = (Field(tex0, 20, 6) & 0x37) == 0x13 ? 1 : 0;
    // Keeps TA0 (bits 0 to 7) and AEM (bit 15) in their places; TA1 sits in the upper half and
    // goes separately.
    load.texaLow = static_cast<uint32_t>(texa & 0x80FF);
    load.ta1 = Field(texa, 32, 8);
    bridge.Renderer().LoadClut(&load);
  }
  bridge.uploadedClutRows |= rows;
  bridge.cpuClutRows &= ~rows;
  for (uint32_t r = 0; r < 16; ++r) {
    if ((rows >> r & 1) != 0) ++bridge.gpuClutLoads[r];
  }
  ++bridge.clutLoadsOnGpu;
  return true;
}

// Runs a copy within GS memory on the GPU. Every false return comes before any state is changed,
// so the copy can still be made elsewhere.
bool LocalCopyHook(GpuBridge& bridge, uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg) {
  if (!LocalCopyOn() || bridge.renderer == nullptr || !bridge.Renderer().HasLocalCopy()) {
    return false;
  }
  ps2gpu::GsLocalCopy c;
  c.sbp = Field(bitbltbuf, 0, 14);
  c.sbw = Field(bitbltbuf, 16, 6);
  c.spsm = Field(bitbltbuf, 24, 6);
  c.dbp = Field(bitbltbuf, 32, 14);
  c.dbw = Field(bitbltbuf, 48, 6);
  c.dpsm = Field(bitbltbuf, 56, 6);
  c.sx = Field(trxpos, 0, 11);
  c.sy = Field(trxpos, 16, 11);
  c.dx = Field(trxpos, 32, 11);
  c.dy = Field(trxpos, 48, 11);
  c.w = Field(trxreg, 0, 12);
  c.h = Field(trxreg, 32, 12);
  // The product is formed in 64 bits. The limit is 2,097,152 pixels, so 2048 x 1024 just passes.
  if (c.w == 0 || c.h == 0 || uint64_t{c.w} * c.h > 0x200000) return false;
  uint32_t spw, sph, dpw, dph;
  if (!CopyPageSize(c.spsm, &spw, &sph) || !CopyPageSize(c.dpsm, &dpw, &dph)) return false;
  auto pagesPerRow = [](uint32_t psm, uint32_t bw) {
    // Buffer width counts units of 64 pixels, but pages of formats 0x13 and 0x14 are 128 wide: a
    // width of 10 is 5 pages. Width 0 or 1 still gives one page.
    return std::max(1u, psm == 0x13 || psm == 0x14 ? bw >> 1 : bw);
  };
  const uint32_t sPages = pagesPerRow(c.spsm, c.sbw);
  const uint32_t dPages = pagesPerRow(c.dpsm, c.dbw);
  const uint32_t sWidth = std::min(spw * sPages, 2048u);
  const uint32_t dWidth = std::min(dpw * dPages, 2048u);
  // Copies that run past the buffer's row or past coordinate 2048 are refused, so the block ranges
  // below need not deal with wrapping.
  if (c.sx + c.w > sWidth || c.sy + c.h > 2048 || c.dx + c.w > dWidth || c.dy + c.h > 2048) {
    return false;
  }
  // The ranges cover whole page rows. With sbp 0, 10 pages a row, page height 32, sy 40 and h 30,
  // the source is blocks 320 to 960. The 64-bit sums cannot wrap before the check against
  // kBlockCount.
  const uint64_t sFirst = c.sbp + uint64_t{32} * sPages * (c.sy / sph);
  const uint64_t sEnd = c.sbp + uint64_t{32} * sPages * ((c.sy + c.h + sph - 1) / sph);
  const uint64_t dFirst = c.dbp + uint64_t{32} * dPages * (c.dy / dph);
  const uint64_t dEnd = c.dbp + uint64_t{32} * dPages * ((c.dy + c.h + dph - 1) / dph);
  if (sEnd > kBlockCount || dEnd > kBlockCount) return false;
  const uint32_t s0 = static_cast<uint32_t>(sFirst), s1 = static_cast<uint32_t>(sEnd);
  const uint32_t d0 = static_cast<uint32_t>(dFirst), d1 = static_cast<uint32_t>(dEnd);
  if (!bridge.GpuDataIn(s0, s1, c.spsm) && !bridge.GpuDataIn(d0, d1, c.dpsm)) {
    // With nothing on the GPU the CPU copy can do it, and texture replacements keyed by
    // content stay correct only when the CPU sees the copied bytes.
    const TextureSwitches& switches = TheTextureSwitches();
    if (texture_pack::builtins_present.load()) return false;
    if (switches.packOn.load() && texture_pack::texture_count.load() != 0) return false;
    if (switches.hdOn.load() && switches.hdScale.load() > 1) return false;
  }
  GpuSyncEpoch.fetch_add(1);
  bridge.Flush();
  ProfileScope zone(kZoneGpuMemoryInStep);
  SyncScope scope(kSyncLocalCopy);
  const bool topByteSource = IsTopByteFormat(c.spsm);
  for (auto& [key, t] : bridge.targets) {
    // Draws over the destination are written back as well, or a later write-back would put them
    // over the copied pixels. A source of top-byte format takes nothing from a 24-bit target, so
    // that write-back is spared.
    if (DirtyMeets(t, d0, d1)) bridge.WriteBack(t, d0, d1);
    if (DirtyMeets(t, s0, s1) && !(topByteSource && Is24BitFormat(t.psm))) {
      bridge.WriteBack(t, s0, s1);
    }
  }
  bridge.SyncBlocks(s0, s1, true);
  // The destination is synced too: the copy fills only its rectangle, but every block of these
  // page rows is marked GpuAhead below, including those around it.
  bridge.SyncBlocks(d0, d1, true);
  bridge.Renderer().LocalCopy(&c);
  // A 24-bit destination leaves the top byte alone, so it does not raise the full-word mark;
  // GpuDataIn relies on this for top-byte formats.
  const bool fullWord = !Is24BitFormat(c.dpsm);
  for (uint32_t b = d0; b < d1; ++b) {
    bridge.blockStates[b] = GpuAhead;
    if (fullWord) bridge.fullWordBlocks[b] = true;
  }
  MarkWritten(bridge, d0, d1);
  ++bridge.localCopies;
  return true;
}

// Writes one record for each mesh that is both stored and held: the letter M, the 8-byte key, a
// 4-byte word count and then the words, in the machine's byte order. An empty mesh ends after its
// count.
void ReplayMeshHook(std::FILE* stream) {
  const std::unordered_set<uint64_t>& held = HeldMeshes();
  for (const auto& [key, words] : NativeMeshes().held) {
    if (held.count(key) == 0) continue;
    const uint32_t count = static_cast<uint32_t>(words.size());
    std::fputc('M', stream);
    std::fwrite(&key, 8, 1, stream);
    std::fwrite(&count, 4, 1, stream);
    if (count != 0) std::fwrite(words.data(), 4, count, stream);
  }
}

void HandOverPicture(GpuBridge& bridge) {
  if (bridge.renderer == nullptr) return;
  DisplayedPicture picture;
  uint32_t fbp = 0, fbw = 0, psm = 0;
  if (DisplayedBuffer(*bridge.gs, &fbp, &fbw, &psm)) {
    picture.fbp = fbp;
    picture.fbw = fbw;
    picture.psm = psm;
    // In the shadow modes the displayed buffer is passed on unchecked. When the GPU draws instead,
    // it must have a filled target; find is used because indexing would create an empty entry.
    if (!bridge.instead) {
      picture.shown = true;
    } else {
      const auto found = bridge.targets.find(GpuTargetKey{0, psm, fbw, fbp});
      picture.shown = found != bridge.targets.end() && found->second.width != 0;
    }
  }
  // The lock covers only the store, since PictureSource reads the record on another thread.
  std::lock_guard<std::mutex> lock(bridge.renderer->Mutex());
  bridge.handedOver = picture;
}

bool PictureSource(GpuBridge& bridge, std::vector<uint32_t>* pixels, uint32_t* width,
                   uint32_t* height) {
  if (bridge.renderer == nullptr) return false;
  std::vector<uint32_t> source;
  uint32_t w = 0, h = 0;
  {
    // The lock is held through the read-back so that the inner renderer cannot be replaced
    // meanwhile. The pixels land in a local buffer, so the conversion below runs without it.
    std::lock_guard<std::mutex> lock(bridge.renderer->Mutex());
    const DisplayedPicture picture = bridge.handedOver;
    // No inner renderer: a lost device is being recovered on the GS thread.
    if (!picture.shown || bridge.renderer->Inner() == nullptr) return false;
    if (!bridge.renderer->Inner()->ReadTarget(picture.fbp, picture.fbw, picture.psm, &source, &w,
                                              &h)) {
      return false;
    }
  }
  // A larger picture is cropped to its top left part, not scaled down.
  const uint32_t outWidth = std::min(w, 640u);
  const uint32_t outHeight = std::min(h, 448u);
  if (source.size() < size_t{w} * h) return false;
  pixels->assign(size_t{outWidth} * outHeight, 0);
  for (uint32_t y = 0; y < outHeight; ++y) {
    for (uint32_t x = 0; x < outWidth; ++x) {
      // Alpha and green stay while red and blue change places: 0xFF112233 becomes 0xFF332211.
      const uint32_t p = source[size_t{y} * w + x];
      (*pixels)[size_t{y} * outWidth + x] =
          (p & 0xFF00FF00u) | (p >> 16 & 0xFF) | ((p & 0xFF) << 16);
    }
  }
  *width = outWidth;
  *height = outHeight;
  return true;
}

void InstallGsHooks(GpuBridge& bridge, gs::Gs& gs, int mode, bool show) {
  const bool instead = mode == 2;
  // The callbacks keep this pointer, so the bridge must live as long as the hooks are installed.
  GpuBridge* b = &bridge;
  ResetRouting();
  gs.drawHook = [](const gs::Gs::DrawCall& call) { RouteDraw(call, 0); };
  // In every mode, so that the shadow modes can say why they run no effect.
  gs.effectHook = [b](uint64_t effect, const uint64_t* params) { GpuEffects(*b, effect, params); };
  gs.drawRunHook = [](const gs::Gs::DrawRunCall& run) { DrawRunHook(run); };
  // Only in this mode does the GPU own the result, so only here do memory accesses, transfers,
  // palette loads and copies go through the bridge. The shadow modes merely observe draws, and
  // software drawing stays on.
  if (instead) {
    gs.nativeHook = [](const gs::Gs::NativeCall& call) { return NativeDrawHook(call); };
    gs.replayHook = [](std::FILE* stream) { ReplayMeshHook(stream); };
    if (NativeVerifyOn()) {
      gs.nativePacketDrawHook = [](const gs::Gs::DrawCall& call) { NativeVerifyRecord(call); };
      gs.afterPath1Hook = [] { NativeVerifyCheck(); };
    }
    gs.softwareDrawing = false;
    gs.memoryAccessHook = [b](uint32_t first, uint32_t end, bool write) {
      CpuAccessHook(*b, first, end, write);
    };
    gs.transferCoverageHook = [b](uint32_t first, uint32_t end, const uint8_t* flags) {
      TransferHook(*b, first, end, flags);
    };
    gs.clutLoadHook = [b](uint64_t tex0, uint64_t texa) { return ClutLoadHook(*b, tex0, texa); };
    gs.localCopyHook = [b](uint64_t bitbltbuf, uint64_t trxpos, uint64_t trxreg) {
      return LocalCopyHook(*b, bitbltbuf, trxpos, trxreg);
    };
    // Patches the blocks that TransferHook left pending while its rectangle is still the current
    // one.
    gs.transferDoneHook = [b] { b->Flush(); };
  }
  if (show || instead) {
    // With a per-frame step on the GS thread, that step hands the displayed buffer over at each
    // frame's end. Without one the window's frame step drains the GS work before it asks for the
    // picture, so the hand-over can be made here.
    RendererPictureHook() = [b](std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height) {
      // Tested at each request, not at installation, so a frame handler set later is respected.
      if (!GsFrameHandler) HandOverPicture(*b);
      return PictureSource(*b, pixels, width, height);
    };
  }
}

}  // namespace ps2host
