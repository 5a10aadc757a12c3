/*
 * Runs one screen effect on the GPU in place of the software GS. The packed parameters are
 * resolved to a tracked target and perhaps a depth target, the rectangle is clipped to that
 * target, and everything is packed into one GsEffect record. The refusals come before any reload,
 * so a skipped effect leaves the targets alone. After that the order is fixed: reload the inputs,
 * apply the effect, then mark the rectangle as drawn.
 */
#include "gpu_bridge/pc_effects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "gpu/gs_renderer.h"
#include "gpu_bridge/draw_routing.h"
#include "gpu_bridge/gpu_bridge.h"
#include "platform/process.h"

namespace ps2host {
namespace {

// Shifts first, then masks; bits must stay below 64. Field(0x010A0046, 16, 6) is 0x0A, a width
// field of 10.
uint32_t Field(uint64_t value, int shift, int bits) {
  return static_cast<uint32_t>(value >> shift & ((1ull << bits) - 1));
}

void LogSkipped(const EffectHookOptions& options, uint64_t effect, uint32_t fbp, uint32_t fbw,
                uint32_t psm, const char* why) {
  if (!options.log) return;
  std::fprintf(stderr, "[effect] %u on %X/%u/%02X skipped: %s\n", static_cast<uint32_t>(effect),
               fbp, fbw, psm, why);
}

// A target of the map with that base, width and format that the renderer holds an image for.
GpuTarget* DepthTarget(GpuBridge& bridge, uint32_t base, uint32_t fbw, uint32_t psm) {
  for (auto& [key, t] : bridge.targets) {
    if (t.base == base && t.fbw == fbw && t.psm == psm && t.width != 0) return &t;
  }
  return nullptr;
}

}  // namespace

const EffectHookOptions& RunEffectHookOptions() {
  static const EffectHookOptions options = [] {
    EffectHookOptions o;
    std::string value;
    // Only presence counts here, so a value of 0 also switches the option on.
    o.log = platform::GetEnvironment("PS2HOST_EFFECT_LOG", &value);
    o.noEffects = platform::GetEnvironment("PS2HOST_GPU_NO_EFFECTS", &value);
    if (platform::GetEnvironment("PS2HOST_EFFECT_SKIP", &value)) o.skip = value;
    return o;
  }();
  return options;
}

bool EffectSkipped(std::string_view skipList, uint64_t effect) {
  if (skipList.empty()) return false;
  // The added commas make matches whole: 2 is not found in 12,3, while effect 0x103 matches its 3.
  // Spaces are not stripped, so a number after a blank is missed.
  const std::string list = "," + std::string(skipList) + ",";
  const std::string item = "," + std::to_string(effect & 0xFF) + ",";
  return list.find(item) != std::string::npos;
}

void GpuEffects(GpuBridge& bridge, uint64_t effect, const uint64_t* params) {
  GpuEffects(bridge, RunEffectHookOptions(), effect, params);
}

void GpuEffects(GpuBridge& bridge, const EffectHookOptions& options, uint64_t effect,
                const uint64_t* params) {
  const uint32_t id = static_cast<uint32_t>(effect);
  const uint32_t fbp = Field(params[0], 0, 9);
  const uint32_t fbw = std::max(Field(params[0], 16, 6), 1u);
  const uint32_t psm = Field(params[0], 24, 6);
  // The null test must stay ahead of the Renderer() call.
  if (!bridge.instead || bridge.renderer == nullptr || !bridge.Renderer().HasEffects()) {
    LogSkipped(options, effect, fbp, fbw, psm, "no effects here");
    return;
  }
  if (options.noEffects) return;
  if (EffectSkipped(options.skip, effect)) return;
  // The effect shaders read and write 32-bit colour only.
  if (psm != 0x00 && psm != 0x01) {
    LogSkipped(options, effect, fbp, fbw, psm, "its format");
    return;
  }

  // An exact entry wins if it has an image. Otherwise a larger target containing the buffer may
  // serve, and rowsDown says how many rows into it the buffer starts.
  GpuTarget* target = nullptr;
  uint32_t rowsDown = 0;
  const auto exact = bridge.targets.find(GpuTargetKey{0, psm, fbw, fbp});
  if (exact != bridge.targets.end() && exact->second.width != 0) {
    target = &exact->second;
  } else {
    target = bridge.Containing(fbp, fbw, psm, &rowsDown, nullptr, 0);
  }
  if (target == nullptr) {
    LogSkipped(options, effect, fbp, fbw, psm, "no target");
    return;
  }
  GpuTarget& t = *target;

  GpuTarget* depth = nullptr;
  if (params[1] != 0) {
    const uint32_t zbp = Field(params[1], 0, 9);
    // The register keeps only the low four bits of the depth format; 0x30 restores the rest, so 1
    // becomes 0x31.
    const uint32_t depthPsm = 0x30 | Field(params[1], 24, 4);
    depth = DepthTarget(bridge, zbp, fbw, depthPsm);
    // A depth buffer given for a buffer inside a containing target lies as far inside its own.
    const uint32_t inside = fbp - t.base;
    // For a buffer at 0x70 inside a target at 0x46, inside is 0x2A, so depth at 0x100 is sought at
    // 0xD6. The comparison prevents unsigned wraparound.
    if (depth == nullptr && zbp >= inside) depth = DepthTarget(bridge, zbp - inside, fbw, depthPsm);
  }

  if (t.width == 0) return;
  const uint32_t rx0 = Field(params[2], 0, 16);
  const uint32_t ry0 = Field(params[2], 16, 16);
  const uint32_t rx1 = Field(params[2], 32, 16);
  const uint32_t ry1 = Field(params[2], 48, 16);
  const uint32_t x0 = std::min(t.width, rx0);
  const uint32_t x1 = std::min(t.width, rx1);
  // Rows are moved into the containing target before clipping: rows 0 to 448 with rowsDown 64 in a
  // height of 480 become 64 to 480.
  const uint32_t y0 = std::min(t.height, ry0 + rowsDown);
  const uint32_t y1 = std::min(t.height, ry1 + rowsDown);
  if (x0 >= x1 || y0 >= y1) {
    if (options.log) {
      std::fprintf(stderr, "[effect] %u: an empty view (%u,%u)-(%u,%u) in %ux%u\n", id, rx0, ry0,
                   rx1, ry1, t.width, t.height);
    }
    return;
  }

  // Zeroed first, so words 5 to 8 remain 0 when no depth target was found.
  ps2gpu::GsEffect record{};
  record.words[0] = id;
  record.words[1] = id >> 8;
  record.words[2] = t.base;
  record.words[3] = t.fbw;
  record.words[4] = t.psm;
  record.words[9] = x0;
  record.words[10] = y0;
  record.words[11] = x1;
  record.words[12] = y1;
  float p[kEffectParameters];
  for (uint32_t i = 0; i < kEffectParameters; ++i) {
    // Even i takes the low half and odd i the high: i = 5 is the high half of params[5]. Copying
    // the bits avoids a numeric conversion.
    const uint32_t half = static_cast<uint32_t>(params[3 + i / 2] >> (i % 2 * 32));
    std::memcpy(&p[i], &half, 4);
  }
  // Overrides go in before the copy to the record, so the GPU and the log see the same final
  // values.
  ApplyEffectOverrides(options.overrides != nullptr ? *options.overrides : EffectOverrides(), id,
                       p);
  std::memcpy(&record.words[13], p, sizeof p);

  if (options.log) {
    // One write for the whole line: the GS thread logs this while the guest's thread logs too.
    char piece[192];
    std::snprintf(piece, sizeof piece,
                  "[effect] %u on %X/%u/%02X rows %u down, (%d,%d)-(%d,%d), depth %s:", id, fbp,
                  fbw, psm, rowsDown, static_cast<int>(rx0), static_cast<int>(ry0),
                  static_cast<int>(rx1), static_cast<int>(ry1), depth != nullptr ? "yes" : "no");
    std::string line = piece;
    for (const float value : p) {
      std::snprintf(piece, sizeof piece, " %g", value);
      line += piece;
    }
    line += '\n';
    std::fputs(line.c_str(), stderr);
  }

  // The effect works on the GPU's images, so they must be current before ApplyEffect runs.
  bridge.Reload(t.base, t.fbw, t.psm, 0, t.width, t.height, 1, false);
  if (depth != nullptr) {
    bridge.Reload(depth->base, depth->fbw, depth->psm, 1, depth->width, depth->height, 1, false);
    record.words[5] = 1;
    record.words[6] = depth->base;
    record.words[7] = depth->width;
    record.words[8] = depth->height;
  }

  ++TheRoutingState().rendererCalls;
  bridge.Renderer().ApplyEffect(&record);
  if (id >= 2 && id <= 4) bridge.effectThisFrame = true;
  // From here on the rectangle holds the effect's output, which only the GPU has.
  bridge.MarkDrawn(t, x0, x1, y1, y0);
}

}  // namespace ps2host
