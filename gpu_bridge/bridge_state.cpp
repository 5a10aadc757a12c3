/*
 * Keeps what the bridge's files share: the active bridge pointer, the sync epoch, the profile
 * labels and small sums on pixel formats and pages. SyncScope takes a start time when built and
 * appends a labelled span when destroyed, using a clock that can be swapped. TheGpuBridge returns
 * null until SetActiveBridge has run, and again once the active bridge is destroyed.
 */
#include <algorithm>
#include <atomic>
#include <cstdint>

#include "diagnostics/profile_trace.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/locked_renderer.h"
#include "gs/gs_model.h"
#include "platform/clock.h"

namespace ps2host {

std::atomic<uint64_t> GpuSyncEpoch{0};

const char kSyncWriteBack[] = "sync: a write-back";
const char kSyncReload[] = "sync: an image reloaded";
const char kSyncDecodedOnGpu[] = "sync: a texture decoded on the GPU";
const char kSyncTextureFromCpu[] = "sync: a texture from the CPU";
const char kSyncMemoryForCpu[] = "sync: memory for the CPU";
const char kSyncClutLoad[] = "sync: a CLUT load";
const char kSyncLocalCopy[] = "sync: GPU local copy";
const char kSyncPackUpload[] = "pack: a replacement uploaded";
namespace {
const char kReadBackTexture[] = "GPU to CPU: a texture";
const char kReadBackRead[] = "GPU to CPU: a read";
const char kReadBackWrite[] = "GPU to CPU: a write";
std::atomic<GpuBridge*> ActiveBridge{nullptr};
}  // namespace
const char* const kReadBackLabels[3] = {kReadBackTexture, kReadBackRead, kReadBackWrite};

bool Is16BitFormat(uint32_t psm) {
  return psm == 0x02 || psm == 0x0A || psm == 0x32 || psm == 0x3A;
}
bool IsTopByteFormat(uint32_t psm) { return psm == 0x1B || psm == 0x24 || psm == 0x2C; }
bool Is24BitFormat(uint32_t psm) { return psm == 0x01 || psm == 0x31; }
uint32_t PageHeight(uint32_t psm) { return Is16BitFormat(psm) ? 64 : 32; }

// Gives the block just past the pages that hold the rows, with base and fbw counted in pages and
// 32 blocks to a page. Base 0, fbw 10, format 0x00 and 448 rows make 14 page rows, so 140 pages
// and block 4480. Zero rows or zero fbw still count as one.
uint32_t EndBlockOfRows(uint32_t base, uint32_t fbw, uint32_t psm, uint32_t rows) {
  const uint32_t h = PageHeight(psm);
  const uint32_t pageRows = std::max(1u, (rows + h - 1) / h);
  return (base + std::max(fbw, 1u) * pageRows) * 32;
}

GpuBridge::GpuBridge() = default;
GpuBridge::~GpuBridge() {
  if (ActiveBridge.load() == this) ActiveBridge.store(nullptr);
}

ps2gpu::GsRenderer& GpuBridge::Renderer() { return *renderer; }
uint8_t* GpuBridge::Memory() { return gs->localMemory.get(); }

// The acquire pairs with the release in SetActiveBridge, so a thread that sees the pointer also
// sees what was written before it was published.
GpuBridge* TheGpuBridge() { return ActiveBridge.load(std::memory_order_acquire); }
void SetActiveBridge(GpuBridge* bridge) { ActiveBridge.store(bridge, std::memory_order_release); }

bool DisplayedBuffer(const gs::Gs& gs, uint32_t* fbp, uint32_t* fbw, uint32_t* psm) {
  uint32_t p = 0, w = 0, m = 0;
  const bool shown = gs.DisplayBuffer(p, w, m);
  *fbp = p;
  *fbw = w;
  *psm = m;
  // The outputs are written even when this is false, so callers must test the result first.
  return shown;
}

namespace {
std::atomic<uint64_t (*)()> SyncClockFunction{nullptr};
uint64_t SyncNow() {
  uint64_t (*clock)() = SyncClockFunction.load(std::memory_order_relaxed);
  return clock != nullptr ? clock() : platform::MonotonicNs();
}
}  // namespace

void SetSyncClock(uint64_t (*clock)()) { SyncClockFunction.store(clock); }

// 0 means "not recording", and End then drops the span even if recording has begun since.
uint64_t SyncScope::Start() { return ProfileRecording() ? SyncNow() : 0; }

void SyncScope::End(const char* label, uint64_t start) {
  if (start == 0 || !ProfileRecording()) return;
  const uint64_t end = SyncNow();
  if (end <= start) return;
  ThreadProfile().AppendMerging(start, end, label);
}

SyncScope::SyncScope(const char* label) : label_(label), start_(Start()) {}
SyncScope::~SyncScope() { End(label_, start_); }

}  // namespace ps2host
