#pragma once

#include <cstdint>
#include <string>

namespace ps2host {

// 2: the GPU draws instead of the software GS; 0 and 1: beside it for comparison (1 with
// render-target textures).
enum class GpuMode : int { kShadow = 0, kShadowRenderTargets = 1, kDraw = 2 };

// The bridge's state; exists only after StartGpuRenderer succeeded.
struct GpuBridge {
  bool drawing = false;
  std::string dumpFolder;
  uint64_t dumpFirstFrame = 0;
  uint64_t dumpEndFrame = 0;
};
GpuBridge* TheGpuBridge();

// Starts the bridge and its renderer; false with the reason in *error.
bool StartGpuRenderer(std::string* error, GpuMode mode, bool show);

// Writes "screen.bmp" and "screen_1x.bmp" into the folder; returns the description line.
std::string SaveGpuPicture(const std::string& folder);

// Per-frame GPU statistics and comparisons; picture dumps into the folder when it is not empty.
void GpuFrameReport(uint64_t frame, const std::string& folder);

// The GPU summary line of the run, empty when the GPU was not used.
void GpuSummary(std::string* text);

}  // namespace ps2host
