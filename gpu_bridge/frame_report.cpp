/*
 * Closes each frame for the bridge and reports on it, in one of two ways chosen by the bridge's
 * instead flag. With it set, the frame number advances, pending work is flushed, the renderer's
 * frame ends and counters go to stderr. Otherwise the GPU targets are read back and compared with
 * the software GS's memory, and the share of agreeing pixels is summed for GpuSummary to average
 * at the end. Picture dumps from both ways, and SaveGpuPicture's screenshots, pass through
 * WriteBmp32.
 */
#include "gpu_bridge/frame_report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/zone_profiler.h"
#include "gpu/gpu_profile.h"
#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "gpu_bridge/gpu_renderer.h"
#include "gpu_bridge/texture_pack_index.h"
#include "gs/bmp_image.h"
#include "gs/gs_model.h"
#include "platform/process.h"

namespace ps2host {
namespace {

using Ull = unsigned long long;

// Bit 3 is ignored, so 0x02 and 0x0A both count as 16-bit.
bool Is16BitColour(uint32_t psm) { return (psm & ~8u) == 2; }

// Index 0 is the lowest byte: 0x80402010 gives 0x10 for index 0 and 0x80 for index 3.
int Channel(uint32_t pixel, int index) { return static_cast<int>(pixel >> (8 * index) & 0xFF); }

void PrintInsteadLines(GpuBridge& bridge, uint64_t frame) {
  const FrameReportSwitches& switches = TheFrameReportSwitches();
  if (frame % 100 == 0) {
    std::fprintf(stderr,
                 "[gpu] frame %llu: %llu draws, %llu write-backs, %llu reloads, %llu decodes, %zu "
                 "images, %zu textures\n",
                 static_cast<Ull>(frame), static_cast<Ull>(bridge.draws),
                 static_cast<Ull>(bridge.writeBacks), static_cast<Ull>(bridge.reloads),
                 static_cast<Ull>(bridge.decodes), bridge.targets.size(),
                 bridge.textures.entries.size());
  }
  if (frame % 300 == 0 && switches.profile) {
    std::fprintf(stderr, "[gpu] frame %llu: %s\n", static_cast<Ull>(frame),
                 ps2gpu::ProfileTargetsReport().c_str());
  }
  if (frame % 100 == 0 && switches.count) {
    std::fprintf(stderr, "[gpu]   last 100 frames: %s\n", ps2gpu::ProfileCountersReport().c_str());
    // The count comes first in the pair so that the descending sort ranks by it; the text only
    // breaks ties.
    std::vector<std::pair<uint64_t, std::string>> ranked;
    for (const auto& [text, count] : bridge.textures.decodeTally) ranked.emplace_back(count, text);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a > b; });
    for (size_t i = 0; i < ranked.size() && i < 12; ++i) {
      std::fprintf(stderr, "[gpu]     GPU decodes %llu: %s\n", static_cast<Ull>(ranked[i].first),
                   ranked[i].second.c_str());
    }
    // Emptied after printing, so the next list covers only the decodes that follow.
    bridge.textures.decodeTally.clear();
  }
  if (!switches.log) return;
  std::string line;
  char part[200];
  // The tallies are in blocks of 256 bytes, hence four to a KB; a remainder of up to three blocks
  // is dropped.
  std::snprintf(part, sizeof part,
                "[gpu]   KB to the CPU: %llu for textures, %llu for reads, %llu for writes;",
                static_cast<Ull>(bridge.blocksToCpuByReason[ReadBackTexture] / 4),
                static_cast<Ull>(bridge.blocksToCpuByReason[ReadBackRead] / 4),
                static_cast<Ull>(bridge.blocksToCpuByReason[ReadBackWrite] / 4));
  line = part;
  for (const auto& [key, blocks] : bridge.readBackTally) {
    // The key holds the format above bit 16 and the width below it: 0x0002000A prints as psm 02
    // tbw 10.
    std::snprintf(part, sizeof part, " psm %02X tbw %u: %llu KB", key >> 16, key & 0xFFFF,
                  static_cast<Ull>(blocks / 4));
    line += part;
  }
  line += '\n';
  for (const auto& [key, t] : bridge.targets) {
    std::snprintf(part, sizeof part,
                  "[gpu]   %s %X/%u/%02X blocks %X-%X drawn to %X, %ux%u; reloads new %llu memory "
                  "%llu draw %llu write-back %llu\n",
                  t.kind != 0 ? "Z" : "C", t.base, t.fbw, t.psm, t.firstBlock, t.usedEndBlock,
                  t.drawnToBlock, t.drawnWidth, t.drawnHeight, static_cast<Ull>(t.reloads[0]),
                  static_cast<Ull>(t.reloads[1]), static_cast<Ull>(t.reloads[2]),
                  static_cast<Ull>(t.reloads[3]));
    line += part;
  }
  std::fputs(line.c_str(), stderr);
}

void ReportInstead(GpuBridge& bridge, uint64_t frame) {
  const uint64_t next = bridge.nextFrame;
  // A last frame below the first makes a window of one frame: first 120 and last 0 dump frame 120
  // only.
  const int64_t last = std::max(bridge.dumpFirst, bridge.dumpLast);
  if (static_cast<int64_t>(next) >= bridge.dumpFirst && static_cast<int64_t>(next) <= last &&
      bridge.passFbp != kNoBlock) {
    // Has to come before nextFrame moves on and the renderer's frame ends, as the window is tested
    // against the frame just drawn.
    bridge.DumpPass(bridge.passPsm, bridge.passFbw, bridge.passFbp);
  }
  bridge.nextFrame = frame + 1;
  // Transfer patches still waiting belong to this frame's memory.
  bridge.Flush();
  {
    const ProfileScope zone(kZoneGpuDrawing);
    bridge.Renderer().EndFrame();
  }
  PrintInsteadLines(bridge, frame);
}

void ReportShadow(GpuBridge& bridge, uint64_t frame, const std::string& folder) {
  if (!folder.empty()) bridge.shadowDumpFolder = folder;
  bridge.Renderer().FlushBatch();
  uint32_t shownFbp = 0, shownFbw = 0, shownPsm = 0;
  if (!DisplayedBuffer(*bridge.gs, &shownFbp, &shownFbw, &shownPsm)) shownFbp = 0;

  // Such a frame would disagree wherever the points or lines lie, so it stays out of shadowFrames
  // and the average. EndShadowFrame still has to run, or the flag would carry over and exclude the
  // next frame too.
  if (bridge.shadowSkippedPrimitives) {
    std::fprintf(stderr,
                 "[gpu-shadow] frame %llu: not compared, it drew points or lines, which only the "
                 "software GS draws here (shown %X)\n",
                 static_cast<Ull>(frame), shownFbp);
    if (!bridge.shadowMap.empty()) bridge.shadowDumpFolder.clear();
    EndShadowFrame(bridge);
    return;
  }
  std::string entries;
  uint64_t compared = 0, agreeing = 0;
  std::vector<uint32_t> pixels, soft;
  for (const auto& [key, extent] : bridge.shadowMap) {
    const auto [psm, fbw, fbp] = key;
    uint32_t w = 0, h = 0;
    // A target that can't be read is left out of both counts instead of counting as disagreement.
    if (!bridge.Renderer().ReadTarget(fbp, fbw, psm, &pixels, &w, &h)) continue;
    if (pixels.size() < size_t{w} * h) continue;
    // Only the area common to the target and the extent noted in the shadow map is compared.
    const uint32_t cols = std::min(w, extent.first);
    const uint32_t rows = std::min(h, extent.second);
    // The software GS may still have drawing jobs under way; its memory is read only once they are
    // done.
    bridge.gs->FinishJobs();
    soft.assign(size_t{cols} * rows, 0);
    uint64_t entryAgreeing = 0;
    for (uint32_t y = 0; y < rows; ++y) {
      for (uint32_t x = 0; x < cols; ++x) {
        // FBP counts units of 32 blocks while ReadPixel takes a block number: FBP 46 (hex) starts
        // at block 8C0.
        const uint32_t stored = gs::ReadPixel(*bridge.gs, fbp * 32, fbw, x, y, psm);
        soft[size_t{y} * cols + x] = WidenStoredPixel(stored, psm);
        // The GPU picture is indexed by its full width w, the software copy by the compared width
        // cols.
        if (ShadowPixelAgrees(pixels[size_t{y} * w + x], stored, psm)) ++entryAgreeing;
      }
    }
    const uint64_t entryCompared = uint64_t{cols} * rows;
    // An empty area reads as 100% and avoids a division by zero; it adds nothing to the frame's
    // totals.
    const double percent =
        entryCompared == 0 ? 100.0 : 100.0 * static_cast<double>(entryAgreeing) / entryCompared;
    char part[96];
    std::snprintf(part, sizeof part, " %X/%u/%02X %ux%u %.1f%%", fbp, fbw, psm, cols, rows,
                  percent);
    entries += part;
    if (rows != 0 && cols != 0 && !bridge.shadowDumpFolder.empty()) {
      char name[64];
      std::snprintf(name, sizeof name, "/gpu_%06llu_%X.bmp", static_cast<Ull>(frame), fbp);
      WriteBmp32(bridge.shadowDumpFolder + name, pixels, w, cols, rows, true);
      std::snprintf(name, sizeof name, "/soft_%06llu_%X.bmp", static_cast<Ull>(frame), fbp);
      WriteBmp32(bridge.shadowDumpFolder + name, soft, cols, cols, rows, true);
    }
    compared += entryCompared;
    agreeing += entryAgreeing;
  }
  if (compared != 0) {
    ++bridge.shadowFrames;
    // Each frame weighs the same whatever its pixel count: a small frame at 100% and a large one
    // at 50% average 75%.
    bridge.shadowAgreementSum += static_cast<double>(agreeing) / static_cast<double>(compared);
    std::fprintf(stderr, "[gpu-shadow] frame %llu:%s (shown %X)\n", static_cast<Ull>(frame),
                 entries.c_str(), shownFbp);
  }
  // A folder given once dumps one frame.
  if (!bridge.shadowMap.empty()) bridge.shadowDumpFolder.clear();
  EndShadowFrame(bridge);
}

}  // namespace

bool WriteBmp32(const std::string& path, const std::vector<uint32_t>& pixels, uint32_t stride,
                uint32_t width, uint32_t height, bool keepAlpha) {
  // The last row needs only width pixels, not a whole stride: stride 640, width 320 and height 2
  // need 960 pixels. The 64-bit product keeps large sizes from wrapping past the test. Nothing is
  // written on failure.
  if (width != 0 && height != 0 &&
      (stride < width || uint64_t{height - 1} * stride + width > pixels.size())) {
    return false;
  }
  std::vector<uint32_t> bgra(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t* row = pixels.data() + size_t{y} * stride;
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t p = row[x];
      const uint32_t alpha = keepAlpha ? (p & 0xFF000000u) : 0xFF000000u;
      // Swaps the lowest and third bytes, since the input has red lowest and the BMP blue:
      // 0x80332211 becomes 0x80112233 with alpha kept.
      bgra[size_t{y} * width + x] = alpha | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
    }
  }
  return WriteBmp32(path, bgra.data(), width, height);
}

// The environment is read on the first call only. Whether a variable is found decides its switch;
// the text in it is ignored.
FrameReportSwitches& TheFrameReportSwitches() {
  static FrameReportSwitches switches = [] {
    std::string value;
    FrameReportSwitches s;
    s.profile = platform::GetEnvironment("PS2HOST_GPU_PROFILE", &value);
    s.count = platform::GetEnvironment("PS2HOST_GPU_COUNT", &value);
    s.log = platform::GetEnvironment("PS2HOST_GPU_LOG", &value);
    return s;
  }();
  return switches;
}

// Brings a stored pixel to 8 bits a channel, red lowest, for comparing and dumping. Five-bit
// channels land in the top five bits with zeros below, so full red is 0xF8 and not 0xFF: 0x801F
// becomes 0x800000F8.
uint32_t WidenStoredPixel(uint32_t stored, uint32_t psm) {
  if (Is16BitColour(psm)) {
    return (stored & 0x1F) << 3 | (stored >> 5 & 0x1F) << 11 | (stored >> 10 & 0x1F) << 19 |
           ((stored & 0x8000) != 0 ? 0x80000000u : 0);
  }
  // The 24-bit format stores no alpha, so whatever lies in the top byte is replaced by 0x80, which
  // the GS takes as 1.0.
  if (psm == 1) return (stored & 0xFFFFFF) | 0x80000000u;
  return stored;
}

bool ShadowPixelAgrees(uint32_t gpuPixel, uint32_t stored, uint32_t psm) {
  const uint32_t soft = WidenStoredPixel(stored, psm);
  // 8 is one step of a five-bit channel after widening, so a GPU value of 0xFF still agrees with a
  // stored 0xF8.
  const int tolerance = Is16BitColour(psm) ? 8 : 2;
  // Alpha is compared for format 0 only; the other formats are judged by their three colours.
  const int channels = psm == 0 ? 4 : 3;
  for (int c = 0; c < channels; ++c) {
    if (std::abs(Channel(gpuPixel, c) - Channel(soft, c)) > tolerance) return false;
  }
  return true;
}

// Writes nothing when the target can't be read. The picture is cropped to 640x512 and made opaque,
// so stored alpha is not visible in it.
void GpuBridge::DumpPass(uint32_t psm, uint32_t fbw, uint32_t fbp) {
  std::vector<uint32_t> pixels;
  uint32_t w = 0, h = 0;
  if (!Renderer().ReadTarget(fbp, fbw, psm, &pixels, &w, &h)) return;
  char name[64];
  std::snprintf(name, sizeof name, "/pass_%03u_%X_%u_%02X.bmp", passNumber, fbp, fbw, psm);
  WriteBmp32(dumpFolder + name, pixels, w, std::min(w, 640u), std::min(h, 512u), false);
}

void GpuFrameReport(uint64_t frame, const std::string& folder) {
  GpuBridge* bridge = TheGpuBridge();
  if (bridge == nullptr) return;
  if (bridge->instead) {
    ReportInstead(*bridge, frame);
  } else {
    ReportShadow(*bridge, frame, folder);
  }
}

// Empty without a bridge, and in the shadow modes until a frame has been compared, which also
// keeps the average from dividing by zero.
std::string GpuSummary() {
  GpuBridge* bridge = TheGpuBridge();
  if (bridge == nullptr) return {};
  if (!bridge->instead) {
    if (bridge->shadowFrames == 0) return {};
    char line[160];
    std::snprintf(line, sizeof line,
                  "gpu-shadow: %llu frames compared, %.1f%% of pixels agree on average",
                  static_cast<Ull>(bridge->shadowFrames),
                  100.0 * bridge->shadowAgreementSum / static_cast<double>(bridge->shadowFrames));
    return line;
  }
  char line[320];
  std::snprintf(line, sizeof line,
                "gpu: %llu images into GPU local memory, %llu out of it; %llu KB to the CPU, %llu "
                "KB from it; %llu textures decoded (%llu more found unchanged), %llu on the GPU; "
                "%llu CLUTs loaded on the GPU",
                static_cast<Ull>(bridge->writeBacks), static_cast<Ull>(bridge->reloads),
                static_cast<Ull>(bridge->blocksToCpu / 4),
                static_cast<Ull>(bridge->blocksFromCpu / 4), static_cast<Ull>(bridge->decodes),
                static_cast<Ull>(bridge->unchanged), static_cast<Ull>(bridge->onGpu),
                static_cast<Ull>(bridge->clutLoadsOnGpu));
  std::string text = line;
  text += "\ngpu: " + ps2gpu::ProfileSubmitReport();
  // The pack line appears only when the pack index holds files.
  const uint64_t files = texture_pack::texture_count.load();
  if (files != 0) {
    text += "\ngpu: texture pack of " + std::to_string(files) + " files, " +
            std::to_string(bridge->texturesReplaced) + " textures replaced";
  }
  return text;
}

std::string SaveGpuPicture(const std::string& folder) {
  GpuBridge* bridge = TheGpuBridge();
  if (bridge == nullptr) return "no GPU";
  uint32_t fbp = 0, fbw = 0, psm = 0;
  // With no displayed buffer all three are zeroed together, so the lookups below never work with a
  // partly filled set.
  if (!DisplayedBuffer(*bridge->gs, &fbp, &fbw, &psm)) fbp = fbw = psm = 0;
  ps2gpu::GsRenderer& renderer = bridge->Renderer();
  const uint32_t s = renderer.Scale();
  // What reached memory since the target was drawn (a local copy, a transfer) is in it only
  // after its reload; the display does the same before it shows a target.
  const auto shown = bridge->targets.find(GpuTargetKey{0, psm, fbw, fbp});
  // A pending reload that starts at row 448 or lower down is left waiting, since the saved picture
  // ends above it.
  if (shown != bridge->targets.end() && shown->second.needsReload &&
      shown->second.reloadRowFirst < 448) {
    bridge->Reload(fbp, fbw, psm, 0, shown->second.width, shown->second.height, 448, true);
  }
  std::vector<uint32_t> pixels;
  uint32_t w = 0, h = 0;
  if (renderer.ReadTargetFull(fbp, fbw, psm, &pixels, &w, &h)) {
    // The crop follows the internal resolution: at scale 3 it is at most 1920x1344, and never more
    // than the target has.
    WriteBmp32(folder + "/screen.bmp", pixels, w, std::min(640 * s, w), std::min(448 * s, h),
               false);
  }
  if (renderer.ReadTarget(fbp, fbw, psm, &pixels, &w, &h)) {
    WriteBmp32(folder + "/screen_1x.bmp", pixels, w, std::min(w, 640u), std::min(h, 448u), false);
  } else {
    gs::Gs& gs = *bridge->gs;
    // With no readable target the picture comes from the GS model's memory. Its jobs have to
    // finish first, and the hook has to run before SaveBmp reads that memory.
    gs.FinishJobs();
    // GPU-drawn blocks come back first so the model's picture holds them.
    if (gs.memoryAccessHook) gs.memoryAccessHook(0, kBlockCount, false);
    gs.SaveBmp(folder + "/screen_1x.bmp");
  }
  char line[160];
  std::snprintf(line, sizeof line, "shown: FBP %X FBW %u PSM %02X; internal resolution %ux", fbp,
                fbw, psm, s);
  return line;
}

}  // namespace ps2host
