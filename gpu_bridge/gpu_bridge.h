#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gs_renderer.h"
#include "gpu/vulkan_gs_renderer.h"
#include "gpu_bridge/texture_cache.h"

namespace ps2host::gs {
class Gs;
}  // namespace ps2host::gs

namespace ps2host {

class LockedRenderer;

// Which copy of a 256-byte block of GS memory is the newer one.
enum BlockState : uint8_t { InStep = 0, CpuAhead = 1, GpuAhead = 2 };

// Why blocks are read back from the GPU copy; indexes the read-back labels and counters.
enum ReadBackReason : int32_t { ReadBackTexture = 0, ReadBackRead = 1, ReadBackWrite = 2 };

inline constexpr uint32_t kBlockCount = 0x4000;
inline constexpr uint32_t kPageCount = 512;
inline constexpr uint32_t kNoBlock = 0xFFFFFFFF;

// Raised whenever data that routing decisions rest on may have changed.
extern std::atomic<uint64_t> GpuSyncEpoch;

using PageMask = std::array<uint64_t, 8>;
inline constexpr PageMask kAllPages = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};

// 64 rows for the 16-bit formats, 32 for every other.
uint32_t PageHeight(uint32_t psm);
bool Is16BitFormat(uint32_t psm);
// PSMT8H, PSMT4HL, PSMT4HH: read only the top byte of 32-bit words.
bool IsTopByteFormat(uint32_t psm);
// PSMCT24, PSMZ24: never write the top byte.
bool Is24BitFormat(uint32_t psm);

struct GpuTargetKey {
  uint8_t kind = 0;  // 0 colour, 1 depth
  uint32_t psm = 0;
  uint32_t fbw = 0;
  uint32_t base = 0;
  bool operator<(const GpuTargetKey& other) const {
    if (base != other.base) return base < other.base;
    if (fbw != other.fbw) return fbw < other.fbw;
    if (psm != other.psm) return psm < other.psm;
    return kind < other.kind;
  }
  bool operator==(const GpuTargetKey&) const = default;
};

// One GPU image the renderer holds for a frame or depth buffer.
struct GpuTarget {
  uint32_t base = 0;
  uint32_t fbw = 1;
  uint32_t psm = 0;
  uint8_t kind = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t firstBlock = 0;
  uint32_t usedEndBlock = 0;
  uint32_t fullEndBlock = 0;
  uint32_t drawnToBlock = 0;
  uint32_t dirtyFirst = kNoBlock;
  uint32_t dirtyEnd = 0;
  uint32_t drawnWidth = 0;
  uint32_t drawnHeight = 0;
  uint8_t writeBackPending = 0;
  uint8_t needsReload = 1;
  uint8_t reloadOnGrowth = 0;
  int32_t reloadWhy = 0;
  uint8_t scaledReload = 0;
  uint32_t reloadRowFirst = 0;
  uint32_t reloadRowEnd = 0xFFFFFFFF;
  PageMask reloadPages = {};
  PageMask dirtyPages = {};
  uint32_t lastRect[4] = {};
  uint8_t passFlag = 0;
  uint64_t reloads[4] = {};
  uint64_t markedAt = 0;
  uint64_t generationStamp = 0;

  // Records that part of the image must be loaded again from GS memory. why: 1 memory, 2 draw,
  // 3 write-back. An empty or unbounded block range means the whole target.
  void MarkForReload(int why, uint32_t first, uint32_t end, const PageMask* mask, bool scaled);
  // The pages a draw samples from this target used as a texture; false when not bounded.
  bool SampledPageMask(uint64_t clamp, uint32_t textureWidth, uint32_t textureHeight,
                       const ps2gpu::GsVertex* records, uint32_t count, PageMask* mask) const;
};

// The displayed frame buffer as the GS thread hands it over at each frame's end, so that the
// window's picture source never reads the GS model's registers or the target map itself.
struct DisplayedPicture {
  bool shown = false;
  uint32_t fbp = 0, fbw = 0, psm = 0;
};

// The bridge between the GS model and the GPU renderer: one record for the run.
struct GpuBridge {
  GpuBridge();
  ~GpuBridge();
  GpuBridge(const GpuBridge&) = delete;
  GpuBridge& operator=(const GpuBridge&) = delete;

  std::unique_ptr<ps2gpu::Gpu> gpu;
  // The locking front before the renderer (see locked_renderer.h); null until one is made.
  std::unique_ptr<LockedRenderer> renderer;
  bool instead = false;
  bool shadowTargets = false;
  // The GS model whose local memory is the CPU copy.
  gs::Gs* gs = nullptr;

  std::map<GpuTargetKey, GpuTarget> targets;
  TextureCache textures;
  uint64_t draws = 0;
  uint64_t targetGeneration = 1;
  std::array<uint8_t, kBlockCount> blockStates{};
  std::vector<bool> fullWordBlocks = std::vector<bool>(kBlockCount, false);
  uint64_t blocksToCpu = 0;
  uint64_t blocksFromCpu = 0;
  int32_t readBackReason = ReadBackRead;
  uint64_t blocksToCpuByReason[3] = {};
  std::map<uint32_t, uint64_t> readBackTally;  // (PSM << 16 | TBW) -> blocks

  uint64_t writeBacks = 0;
  uint64_t reloads = 0;
  uint64_t decodes = 0;
  uint64_t unchanged = 0;
  uint64_t onGpu = 0;
  uint64_t texturesReplaced = 0;

  // CLUT rows (bit r = 64-byte row r of the GS model's CLUT buffer) whose content the CPU side
  // holds, and those uploaded into the renderer's CLUT buffer; loads done on the GPU per row.
  uint32_t cpuClutRows = 0xFFFF;
  uint32_t uploadedClutRows = 0;
  uint64_t gpuClutLoads[16] = {};
  uint64_t clutLoadsOnGpu = 0;

  // Transfer patches waiting for Flush: listed blocks, and the transfer that wrote them.
  std::vector<uint32_t> pendingBlocks;
  uint32_t patchDbp = 0, patchDbw = 0, patchDpsm = 0, patchDsax = 0, patchDsay = 0;
  uint32_t patchRrw = 0, patchRrh = 0;
  uint64_t patchedWords = 0;
  uint64_t patchFlushes = 0;

  uint64_t localCopies = 0;
  // Set when an effect of ids 2 to 4 ran this frame; the per-frame step clears it.
  bool effectThisFrame = false;
  // Guarded by the renderer front's mutex: written on the GS thread, read by the window's.
  DisplayedPicture handedOver;

  uint64_t nextFrame = 0;
  int64_t dumpFirst = -1;
  int64_t dumpLast = -1;
  std::string dumpFolder = ".";
  // The target the current pass draws into (FBP kNoBlock: none) and the pass's number.
  uint32_t passPsm = 0, passFbw = 0, passFbp = kNoBlock;
  uint32_t passNumber = 0;
  // Writes the pass target as the pass left it into the dump folder.
  void DumpPass(uint32_t psm, uint32_t fbw, uint32_t fbp);

  // Shadow modes: (PSM, FBW, FBP) -> (width, height) drawn this frame, compared at its end.
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::pair<uint32_t, uint32_t>> shadowMap;
  // Depth-buffer bases already filled this frame; emptied with the shadow map.
  std::set<uint32_t> shadowDepthFilled;
  // Shadow modes: a point or line went to the software GS alone this frame, so the frame's
  // pictures cannot agree and it is not compared; cleared with the shadow map.
  bool shadowSkippedPrimitives = false;
  uint64_t shadowFrames = 0;
  double shadowAgreementSum = 0;
  std::string shadowDumpFolder;

  // Renderer calls of the bridge go here; the front's lock is held for each.
  ps2gpu::GsRenderer& Renderer();
  // The GS model's local memory.
  uint8_t* Memory();

  // Coherence.
  void WriteBack(GpuTarget& target);
  // Writes back only the dirty page rows of the target that meet [firstBlock, endBlock), grown to
  // one end of the dirty rows so that what stays dirty is one run of page rows that no longer
  // meets the range; the rest stays on the GPU until something reaches it.
  void WriteBack(GpuTarget& target, uint32_t firstBlock, uint32_t endBlock);
  void SyncBlocks(uint32_t firstBlock, uint32_t endBlock, bool toGpu);
  // Uploads every CpuAhead run of the range (clamped to the memory) and marks it InStep.
  void UploadCpuBlocks(uint32_t firstBlock, uint32_t endBlock);
  void MemoryForCpu(uint32_t firstBlock, uint32_t endBlock, bool write, uint32_t readerPsm);
  // Sends the pending transfer patches to the GPU copy.
  void Flush();

  // Targets.
  GpuTarget& TargetFor(const GpuTargetKey& key);
  GpuTarget* Reload(uint32_t base, uint32_t fbw, uint32_t psm, uint8_t kind, uint32_t width,
                    uint32_t height, uint32_t rowsNeeded, bool neededRowsOnly);
  GpuTarget* Containing(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t* rowsOut,
                        uint32_t* columnsOut, uint32_t minRows);
  void MarkDrawn(GpuTarget& target, uint32_t x0, uint32_t x1, uint32_t yEnd, uint32_t y0);
  void ReloadIfOverlapped(GpuTarget& target, const PageMask& mask);
  bool GpuDataIn(uint32_t firstBlock, uint32_t endBlock, uint32_t psm) const;
  void SetInternalResolution(unsigned scale);
  // Every target record back to its first state (nothing drawn on the GPU, no dirty range, the
  // whole image to load); raises the target and sync generations.
  void ForgetTargets();

  // The last Reload lookup, so that consecutive reloads of one target skip the map search.
  GpuTargetKey lastReloadKey{};
  GpuTarget* lastReloadTarget = nullptr;
};

// The active bridge; null until StartGpuRenderer has a renderer.
GpuBridge* TheGpuBridge();
// Tests and the start make a bridge active (null to end it).
void SetActiveBridge(GpuBridge* bridge);

// The end block of `rows` rows of a buffer at base `base` (units of 2048 words).
uint32_t EndBlockOfRows(uint32_t base, uint32_t fbw, uint32_t psm, uint32_t rows);
PageMask TargetPageMask(const GpuTarget& target, uint32_t width, uint32_t height);

// A constant-depth sprite whose depth buffer aliases the PSMCT32 colour target F, drawn as one
// colour quad per 32 x 16 block of depth pixels; true when handled (drawn, or nothing to draw).
bool ZViews(GpuBridge& bridge, GpuTarget& frameTarget, const ps2gpu::GsDrawState& state,
            uint32_t depthFormat, const ps2gpu::GsVertex* records, uint32_t count,
            uint32_t columnOffset, uint32_t rowOffset);

// The frame buffer on the screen from the privileged registers; false when nothing is shown.
bool DisplayedBuffer(const gs::Gs& gs, uint32_t* fbp, uint32_t* fbw, uint32_t* psm);

// A profiler interval of one synchronising step, merged with a burst of its kind.
class SyncScope final {
 public:
  explicit SyncScope(const char* label);
  ~SyncScope();
  SyncScope(const SyncScope&) = delete;
  SyncScope& operator=(const SyncScope&) = delete;
  // Ends the interval (start 0 or a non-recording profiler: nothing).
  static void End(const char* label, uint64_t start);
  static uint64_t Start();

 private:
  const char* label_;
  uint64_t start_;
};

// The clock of the sync intervals (tests: a clock of their own; null: the monotonic clock).
void SetSyncClock(uint64_t (*clock)());

extern const char kSyncWriteBack[];
extern const char kSyncReload[];
extern const char kSyncDecodedOnGpu[];
extern const char kSyncTextureFromCpu[];
extern const char kSyncMemoryForCpu[];
extern const char kSyncClutLoad[];
extern const char kSyncLocalCopy[];
extern const char kSyncPackUpload[];
extern const char* const kReadBackLabels[3];

}  // namespace ps2host
