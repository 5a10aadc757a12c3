/*
 * Keeps the CPU's and the GPU's copies of GS memory in step, block by block, and lays render
 * targets back into that memory when it is needed. A block is 256 bytes and is either in step,
 * ahead on the CPU or ahead on the GPU. A CPU access comes in through MemoryForCpu, which flushes
 * pending pixel patches, writes overlapping targets into GPU memory, reads the GpuAhead blocks
 * back and, for a write, marks the range CpuAhead. UploadCpuBlocks carries such blocks the other
 * way, also just before a target is laid over them.
 */
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "diagnostics/zone_profiler.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/locked_renderer.h"
#include "gs/gs_model.h"
#include "platform/process.h"

namespace ps2host {
namespace {

// Calls fn(first, end) for every maximal run of blocks in `state` inside [first, end).
template <typename Fn>
void ForEachRun(const uint8_t* states, uint32_t first, uint32_t end, uint8_t state, Fn&& fn) {
  // For states 0 2 2 0 2 and state 2 over [0, 5), fn gets (1, 3) and then (4, 5). The end of a run
  // is found before fn is called, so fn may overwrite the states of its own run, as the callers
  // here do.
  uint32_t at = first;
  while (at < end) {
    const void* found = std::memchr(states + at, state, end - at);
    if (found == nullptr) return;
    const uint32_t runFirst = static_cast<uint32_t>(static_cast<const uint8_t*>(found) - states);
    uint32_t runEnd = runFirst + 1;
    while (runEnd < end && states[runEnd] == state) ++runEnd;
    fn(runFirst, runEnd);
    at = runEnd;
  }
}

bool WriteLogOn() {
  // A local static: the environment is read on the first call and later changes have no effect.
  // Only the result of GetEnvironment counts, not the text it fetched.
  static const bool on = [] {
    std::string value;
    return platform::GetEnvironment("PS2HOST_GPU_WRITE_LOG", &value);
  }();
  return on;
}

// The bits of one pixel of a destination format, before it is shifted into its word.
bool PixelMask(uint32_t psm, uint32_t* mask) {
  // Masks sit at the low end of the word and Flush moves them to the pixel's place. The 24-bit
  // formats leave out the top byte, so a patch does not touch it. For a format not listed, *mask
  // stays as it was.
  switch (psm) {
    case 0x00:
    case 0x30:
      *mask = 0xFFFFFFFF;
      return true;
    case 0x01:
    case 0x31:
      *mask = 0x00FFFFFF;
      return true;
    case 0x02:
    case 0x0A:
    case 0x32:
    case 0x3A:
      *mask = 0xFFFF;
      return true;
    case 0x13:
      *mask = 0xFF;
      return true;
    case 0x14:
      *mask = 0xF;
      return true;
    default:
      return false;
  }
}

bool PageBit(const PageMask& mask, uint32_t page) {
  // Page 70 is bit 6 of word 1. The range test comes first, so a page past the end of memory
  // counts as not dirty and the mask is not read outside its bounds.
  return page < kPageCount && (mask[page >> 6] >> (page & 63) & 1) != 0;
}

// Lays rows [rowFirst, rowEnd) x columns [columnFirst, columnEnd) of the target over blocks
// [first, end) of the GPU copy and marks those blocks newer there.
void TargetRowsToMemory(GpuBridge& bridge, GpuTarget& target, uint32_t first, uint32_t end,
                        uint32_t rowFirst, uint32_t rowEnd, uint32_t columnFirst,
                        uint32_t columnEnd) {
  // The GPU copy must hold every CPU write under the target before the target is laid over it.
  bridge.UploadCpuBlocks(first, std::min(end, kBlockCount));

  const char* kindText = target.kind == 1 ? "Z" : "C";
  gs::Gs* gs = bridge.gs;
  if (gs != nullptr && gs->trace) {
    std::fprintf(gs->traceLog, "[gpu] write-back %s %X/%u/%02X rows %u-%u cols %u-%u\n", kindText,
                 target.base, target.fbw, target.psm, rowFirst, rowEnd, columnFirst, columnEnd);
  }
  ps2gpu::GsRenderer& renderer = bridge.Renderer();
  const bool written =
      target.kind == 1
          ? renderer.DepthToMemory(target.base, target.width, target.height, target.fbw, target.psm,
                                   columnEnd, rowEnd, rowFirst, columnFirst)
          : renderer.TargetToMemory(target.base, target.fbw, target.psm, columnEnd, rowEnd,
                                    rowFirst, columnFirst);
  // When the renderer had nothing to write, the block states must stay as they are: marked
  // GpuAhead, the blocks would later be read back over CPU data that the target never replaced.
  if (written) {
    ++bridge.writeBacks;
    const uint32_t a = std::min(first, kBlockCount);
    const uint32_t b = std::min(end, kBlockCount);
    // A 24-bit target leaves the top byte of each word alone, so it does not earn its blocks the
    // full-word mark. A mark set by an earlier write is not taken away here.
    const bool fullWord = !Is24BitFormat(target.psm);
    for (uint32_t block = a; block < b; ++block) {
      bridge.blockStates[block] = GpuAhead;
      if (fullWord) bridge.fullWordBlocks[block] = true;
    }
  } else if (gs != nullptr && gs->trace) {
    std::fprintf(gs->traceLog, "[gpu]   (nothing to write back)\n");
  }
}

}  // namespace

void GpuBridge::UploadCpuBlocks(uint32_t firstBlock, uint32_t endBlock) {
  endBlock = std::min(endBlock, kBlockCount);
  if (firstBlock >= endBlock) return;
  ForEachRun(blockStates.data(), firstBlock, endBlock, CpuAhead, [&](uint32_t a, uint32_t b) {
    // Block numbers turn into byte offsets by * 256: a run of blocks 5 to 8 sends bytes 1280 up to
    // 2048 and counts as three blocks.
    std::memset(blockStates.data() + a, InStep, b - a);
    Renderer().MemoryWrite(a, b, Memory() + size_t{a} * 256);
    blocksFromCpu += b - a;
  });
}

void GpuBridge::WriteBack(GpuTarget& target) {
  GpuSyncEpoch.fetch_add(1);
  ProfileScope zone(kZoneGpuMemoryInStep);
  SyncScope scope(kSyncWriteBack);
  // Cleared ahead of the early return below, so a target with empty dirty bounds is also no longer
  // pending.
  target.writeBackPending = 0;

  const uint32_t w = target.drawnWidth;
  const uint32_t f = std::max(target.fbw, 1u);
  uint32_t columnFirst = 0;
  uint32_t columnEnd = w;
  const bool anyPage = std::any_of(target.dirtyPages.begin(), target.dirtyPages.end(),
                                   [](uint64_t word) { return word != 0; });
  // Only with page marks, and with a target that ends inside memory, can the columns be narrowed.
  // Otherwise the whole drawn width goes back, which costs more but leaves no column out.
  if (anyPage && target.fullEndBlock <= kBlockCount) {
    const uint32_t firstPage = target.firstBlock / 32;
    uint32_t smallest = 0xFFFFFFFF;
    uint32_t largest = 0;
    bool fullWidth = false;
    for (uint32_t p = 0; p < kPageCount && !fullWidth; ++p) {
      if ((target.dirtyPages[p >> 6] >> (p & 63) & 1) == 0) continue;
      // For a page below the target's first one the subtraction further down would wrap around and
      // give a meaningless column, so the full width is taken.
      if (p < firstPage) {
        fullWidth = true;
        break;
      }
      // Pages run row by row, f to a row, each 64 pixels wide. With f = 10 and firstPage 0, dirty
      // pages 12 and 25 lie in columns 2 and 5, which gives pixels 128 to 384, cut to the drawn
      // width.
      const uint32_t c = (p - firstPage) % f;
      smallest = std::min(smallest, c);
      largest = std::max(largest, c);
    }
    if (!fullWidth) {
      columnFirst = std::min(smallest * 64, w);
      columnEnd = std::min(largest * 64 + 64, w);
    }
  }
  target.dirtyPages = {};
  target.passFlag = 0;
  if (target.dirtyFirst >= target.dirtyEnd) return;

  const uint32_t h = PageHeight(target.psm);
  const uint32_t rowFirst = ((target.dirtyFirst - target.firstBlock) / (f * 32)) * h;
  const uint32_t rowEnd =
      std::min(((target.dirtyEnd - target.firstBlock) / (f * 32)) * h, target.drawnHeight);
  TargetRowsToMemory(*this, target, target.dirtyFirst, target.dirtyEnd, rowFirst, rowEnd,
                     columnFirst, columnEnd);
  // An end of 0 makes the dirty range empty: the overlap tests cannot hold again until the bounds
  // are set anew.
  target.dirtyFirst = kNoBlock;
  target.dirtyEnd = 0;
}

// Writes back just the page rows the CPU is about to touch and keeps the rest of the target
// pending. What stays dirty must be one unbroken run of rows, since a single pair of bounds
// describes it.
void GpuBridge::WriteBack(GpuTarget& target, uint32_t firstBlock, uint32_t endBlock) {
  if (!target.writeBackPending) return;
  if (!(target.dirtyFirst < endBlock && firstBlock < target.dirtyEnd)) return;
  const uint32_t f = std::max(target.fbw, 1u);
  const uint32_t rowBlocks = f * 32;
  const uint32_t firstPage = target.firstBlock / 32;
  // Only page rows whose pages are all known can be told apart; anything else goes back whole.
  if (target.fullEndBlock > kBlockCount || target.dirtyFirst < target.firstBlock) {
    WriteBack(target);
    return;
  }
  const uint32_t r0 = (target.dirtyFirst - target.firstBlock) / rowBlocks;
  // The first row is rounded down and the end up, so a row that is partly dirty counts. With 320
  // blocks to a row, offsets 500 to 700 give rows 1 to 3.
  const uint32_t r1 = (target.dirtyEnd - target.firstBlock + rowBlocks - 1) / rowBlocks;
  for (uint32_t p = 0; p < kPageCount; ++p) {
    // A mark outside the rows of the bounds means that the two records disagree, and a split by
    // rows would leave that page behind.
    if (PageBit(target.dirtyPages, p) && (p < firstPage + r0 * f || p >= firstPage + r1 * f)) {
      WriteBack(target);
      return;
    }
  }
  auto rowDirty = [&](uint32_t row) {
    for (uint32_t c = 0; c < f; ++c) {
      if (PageBit(target.dirtyPages, firstPage + row * f + c)) return true;
    }
    return false;
  };
  uint32_t d0 = r0;
  while (d0 < r1 && !rowDirty(d0)) ++d0;
  uint32_t d1 = r1;
  while (d1 > d0 && !rowDirty(d1 - 1)) --d1;
  // There are bounds but no marked page inside them, so nothing tells the rows apart.
  if (d0 >= d1) {
    WriteBack(target);
    return;
  }
  // Rows outside the first and last dirty ones hold nothing newer on the GPU.
  target.dirtyFirst = std::max(target.dirtyFirst, target.firstBlock + d0 * rowBlocks);
  target.dirtyEnd = std::min(target.dirtyEnd, target.firstBlock + d1 * rowBlocks);
  const uint32_t lo = std::max(firstBlock, target.dirtyFirst);
  const uint32_t hi = std::min(endBlock, target.dirtyEnd);
  if (lo >= hi) return;
  uint32_t a = (lo - target.firstBlock) / rowBlocks;
  uint32_t b = (hi - target.firstBlock + rowBlocks - 1) / rowBlocks;
  // The range covers every dirty row. The whole-target overload also clears writeBackPending,
  // which the partial path below leaves set because rows remain.
  if (a <= d0 && b >= d1) {
    WriteBack(target);
    return;
  }
  // A range inside the dirty rows takes the shorter side with it: the bounds say what is dirty,
  // and a row left inside them would be written over again later, CPU writes and all.
  if (a > d0 && b < d1) {
    // With rows 0 to 10 dirty and 2 to 4 wanted, going back from row 0 costs four rows and going
    // on to row 10 costs eight. So a becomes 0, and rows 4 to 10 stay dirty.
    if (b - d0 <= d1 - a) {
      a = d0;
    } else {
      b = d1;
    }
  }

  GpuSyncEpoch.fetch_add(1);
  ProfileScope zone(kZoneGpuMemoryInStep);
  SyncScope scope(kSyncWriteBack);
  uint32_t smallest = f;
  uint32_t largest = 0;
  for (uint32_t row = a; row < b; ++row) {
    for (uint32_t c = 0; c < f; ++c) {
      if (!PageBit(target.dirtyPages, firstPage + row * f + c)) continue;
      smallest = std::min(smallest, c);
      largest = std::max(largest, c);
    }
  }
  // Only the rows going back lose their marks, and only after the scan above has taken the columns
  // from them.
  for (uint32_t p = firstPage + a * f; p < firstPage + b * f && p < kPageCount; ++p) {
    target.dirtyPages[p >> 6] &= ~(1ull << (p & 63));
  }
  // Taken from the old bounds, so this must come before they are moved. By now a is d0 or b is d1,
  // so cutting one end leaves a single run.
  const uint32_t first = std::max(target.dirtyFirst, target.firstBlock + a * rowBlocks);
  const uint32_t end = std::min(target.dirtyEnd, target.firstBlock + b * rowBlocks);
  if (a == d0) {
    target.dirtyFirst = target.firstBlock + b * rowBlocks;
  } else {
    target.dirtyEnd = target.firstBlock + a * rowBlocks;
  }
  // Later draws inside the last rectangle must add their pages again.
  target.passFlag = 0;
  // smallest began at f, which is at least 1, so it is still above largest only when no page in
  // these rows was marked.
  if (smallest > largest) return;

  const uint32_t w = target.drawnWidth;
  const uint32_t h = PageHeight(target.psm);
  const uint32_t rowFirst = a * h;
  const uint32_t rowEnd = std::min(b * h, target.drawnHeight);
  TargetRowsToMemory(*this, target, first, end, rowFirst, rowEnd, std::min(smallest * 64, w),
                     std::min(largest * 64 + 64, w));
}

void GpuBridge::SyncBlocks(uint32_t firstBlock, uint32_t endBlock, bool toGpu) {
  endBlock = std::min(endBlock, kBlockCount);
  if (firstBlock >= endBlock) return;
  if (toGpu) {
    UploadCpuBlocks(firstBlock, endBlock);
    return;
  }
  // Keeps the index within 0 to 2 for both the label and the per-reason counter.
  const int reason = std::clamp(readBackReason, 0, 2);
  ForEachRun(blockStates.data(), firstBlock, endBlock, GpuAhead, [&](uint32_t a, uint32_t b) {
    // The full-word mark belongs to blocks that are newer on the GPU, and these stop being so
    // here.
    for (uint32_t block = a; block < b; ++block) fullWordBlocks[block] = false;
    std::memset(blockStates.data() + a, InStep, b - a);
    const uint64_t start = SyncScope::Start();
    Renderer().MemoryRead(a, b, Memory() + size_t{a} * 256);
    SyncScope::End(kReadBackLabels[reason], start);
    if (WriteLogOn() && reason == ReadBackWrite && gs != nullptr) {
      const uint64_t bitblt = gs->bitbltbuf, pos = gs->trxpos, reg = gs->trxreg;
      std::fprintf(
          stderr,
          "[gpu] blocks %X-%X back to the CPU for a write: bp %X bw %u psm %02X at %u,%u "
          "%ux%u\n",
          a, b, static_cast<uint32_t>(bitblt >> 32 & 0x3FFF),
          static_cast<uint32_t>(bitblt >> 48 & 0x3F), static_cast<uint32_t>(bitblt >> 56 & 0x3F),
          static_cast<uint32_t>(pos >> 32 & 0x7FF), static_cast<uint32_t>(pos >> 48 & 0x7FF),
          static_cast<uint32_t>(reg & 0xFFF), static_cast<uint32_t>(reg >> 32 & 0xFFF));
      for (const auto& [key, t] : targets) {
        if (a < t.firstBlock || a >= t.fullEndBlock) continue;
        std::fprintf(stderr,
                     "[gpu]   over image %s %X/%u/%02X %ux%u blocks %X-%X (to %X), dirty %X-%X\n",
                     t.kind == 1 ? "Z" : "C", t.base, t.fbw, t.psm, t.width, t.height, t.firstBlock,
                     t.usedEndBlock, t.fullEndBlock, t.dirtyFirst, t.dirtyEnd);
      }
    }
    blocksToCpu += b - a;
    blocksToCpuByReason[reason] += b - a;
  });
}

void GpuBridge::MemoryForCpu(uint32_t firstBlock, uint32_t endBlock, bool write,
                             uint32_t readerPsm) {
  GpuSyncEpoch.fetch_add(1);
  // Must come first: the patches take their values from CPU memory, and the read-back further down
  // would overwrite those pixels with the GPU's older ones.
  Flush();
  const bool topByteReader = !write && IsTopByteFormat(readerPsm);
  for (auto& [key, target] : targets) {
    if (!target.writeBackPending) continue;
    if (!(target.dirtyFirst < endBlock && firstBlock < target.dirtyEnd)) continue;
    // Such a reader uses only the top byte of each word, which a 24-bit target never writes.
    if (topByteReader && Is24BitFormat(target.psm)) continue;
    WriteBack(target, firstBlock, endBlock);
  }
  {
    ProfileScope zone(kZoneGpuMemoryInStep);
    SyncScope scope(kSyncMemoryForCpu);
    // Done for writes too. A write may change only part of a block, and the whole block is
    // uploaded later, so its other bytes must be current on the CPU first.
    SyncBlocks(firstBlock, endBlock, false);
  }
  if (!write) return;
  const uint32_t e = std::min(endBlock, kBlockCount);
  for (uint32_t block = firstBlock; block < e; ++block) {
    blockStates[block] = CpuAhead;
    fullWordBlocks[block] = false;
  }
  for (auto& [key, target] : targets) {
    if (!(target.firstBlock < endBlock && firstBlock < target.fullEndBlock)) continue;
    // A range that starts below the drawn part has changed pixels the target already shows, so it
    // is marked for reload. One that starts beyond it matters only if the target grows, and just
    // leaves a note.
    if (firstBlock < target.drawnToBlock) {
      target.MarkForReload(1, firstBlock, endBlock, nullptr, false);
    } else {
      target.reloadOnGrowth = 1;
    }
  }
  if (firstBlock < endBlock) textures.InvalidateBlocks(firstBlock, endBlock);
}

void GpuBridge::Flush() {
  if (pendingBlocks.empty()) return;
  std::vector<uint32_t> blocks;
  blocks.swap(pendingBlocks);
  uint32_t pixelMask = 0;
  if (!PixelMask(patchDpsm, &pixelMask)) return;
  // The listed blocks as a bitmap (repeats collapse), and one mask per word of the memory with
  // the words touched, so that a whole-screen transfer costs a pass over its pixels.
  thread_local std::vector<uint64_t> listed(kBlockCount / 64);
  // One mask for each 32-bit word of the 4 MiB that the address mask 0x3FFFFF allows. It is not
  // cleared at the start: the last loop zeroes each mask it uses, and that must stay so or old
  // pixels would be patched again.
  thread_local std::vector<uint32_t> masks(0x100000);
  std::fill(listed.begin(), listed.end(), 0);
  for (uint32_t block : blocks) {
    if (block < kBlockCount) listed[block >> 6] |= 1ull << (block & 63);
  }
  // True for 16, 8 and 4-bit pixels, which can start inside a word. Pixels of 32 and 24 bits start
  // at bit 0.
  const bool shifted = pixelMask != 0xFFFFFFFF && pixelMask != 0x00FFFFFF;
  for (uint32_t row = 0; row < patchRrh; ++row) {
    // Coordinates wrap at 2048, so position 2047 is followed by 0.
    const uint32_t y = (patchDsay + row) & 0x7FF;
    for (uint32_t column = 0; column < patchRrw; ++column) {
      const uint32_t x = (patchDsax + column) & 0x7FF;
      uint32_t nibble = 0;
      const uint32_t address =
          gs::PixelAddressFast(patchDbp, patchDbw, x, y, patchDpsm, nibble) & 0x3FFFFF;
      const uint32_t block = address >> 8;
      // A pixel in a block that is not listed must not leave a mask, as the last loop visits
      // listed blocks only and would not clear it.
      if ((listed[block >> 6] >> (block & 63) & 1) == 0) continue;
      // A 16-bit pixel at a byte address ending in 2 is shifted by 16, giving mask 0xFFFF0000. A
      // 4-bit pixel in the upper half of byte 1 is shifted by 8 + 4, giving 0xF000.
      uint32_t shift = shifted ? 8 * (address & 3) : 0;
      if (patchDpsm == 0x14) shift += 4 * (nibble & 1);
      masks[address >> 2] |= pixelMask << shift;
    }
  }
  // Only listed blocks hold masks: walking them in address order gives the words in order.
  thread_local std::vector<ps2gpu::GsWordPatch> patches;
  patches.clear();
  const uint8_t* memory = Memory();
  for (uint32_t group = 0; group < listed.size(); ++group) {
    // Takes the lowest set bit and then clears it, so bits 2 and 4 of group 1 give blocks 66 and
    // 68. Each block is 64 words.
    for (uint64_t bits = listed[group]; bits != 0; bits &= bits - 1) {
      const uint32_t block = group * 64 + static_cast<uint32_t>(__builtin_ctzll(bits));
      for (uint32_t word = block * 64; word < block * 64 + 64; ++word) {
        if (masks[word] == 0) continue;
        uint32_t value = 0;
        std::memcpy(&value, memory + size_t{word} * 4, 4);
        // The whole word goes along, but only the bits in the mask are the transfer's own.
        patches.push_back(ps2gpu::GsWordPatch{word, value, masks[word]});
        masks[word] = 0;
      }
    }
  }
  Renderer().PatchMemory(patches.data(), patches.size());
  patchedWords += patches.size();
  ++patchFlushes;
}

}  // namespace ps2host
