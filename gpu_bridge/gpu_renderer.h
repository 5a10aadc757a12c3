#pragma once

#include <cstdint>
#include <string>

namespace ps2host {

// Shadow and ShadowWithTargets: the GPU draws beside the software GS for comparison (the second
// also samples GPU targets); Instead: the GPU draws instead of the software GS.
enum class GpuMode : int { Shadow = 0, ShadowWithTargets = 1, Instead = 2 };

struct GpuBridge;
GpuBridge* TheGpuBridge();

// Starts the bridge and its renderer; false with the reason in *error.
bool StartGpuRenderer(std::string* error, GpuMode mode, bool show);

// Writes "screen.bmp" and "screen_1x.bmp" into the folder; returns the description line.
std::string SaveGpuPicture(const std::string& folder);

// Per-frame GPU statistics and comparisons; picture dumps into the folder when it is not empty.
void GpuFrameReport(uint64_t frame, const std::string& folder);

// The GPU summary of the run, empty when the GPU was not used.
std::string GpuSummary();

}  // namespace ps2host
