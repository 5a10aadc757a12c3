#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gpu_bridge/effect_overrides.h"

namespace ps2host {

struct GpuBridge;

// What the effect hook reads from the environment once per run.
struct EffectHookOptions {
  bool log = false;        // PS2HOST_EFFECT_LOG set
  bool noEffects = false;  // PS2HOST_GPU_NO_EFFECTS set
  std::string skip;        // PS2HOST_EFFECT_SKIP, unchanged
  // Null: PS2HOST_EFFECT_SET's list, read on the first effect that reaches the parameters.
  const std::vector<EffectOverride>* overrides = nullptr;
};

// The run's options, read on first use.
const EffectHookOptions& RunEffectHookOptions();

// Whether a comma-separated list of decimal numbers names the low 8 bits of the effect value.
bool EffectSkipped(std::string_view skipList, uint64_t effect);

// The GS model's PC-effect hook: the effect value and the fourteen parameter words (target like
// FRAME, depth buffer like ZBUF or 0, rectangle x0 y0 x1 y1 in 16-bit fields, then 22 f32 two to
// a word, low half first). Finds the target, brings it and its depth buffer up to date, runs the
// effect on the GPU and leaves its rectangle GPU data. Refuses outside the mode where the GPU
// draws instead of the software GS.
void GpuEffects(GpuBridge& bridge, const EffectHookOptions& options, uint64_t effect,
                const uint64_t* params);
void GpuEffects(GpuBridge& bridge, uint64_t effect, const uint64_t* params);

}  // namespace ps2host
