#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace ps2host {

inline constexpr uint32_t kEffectParameters = 22;

// One tuning override of a post effect's parameter, from PS2HOST_EFFECT_SET.
struct EffectOverride {
  float value = 0;
  uint32_t index = 0;  // 0 .. kEffectParameters - 1
  uint32_t effect = 0;
};

// "effect.parameter=value" items separated by ','; items that do not read so, or name a parameter
// past the last, are skipped.
std::vector<EffectOverride> ParseEffectOverrides(std::string_view text);

// The overrides of PS2HOST_EFFECT_SET (none when unset).
std::vector<EffectOverride> LoadEffectOverrides();

// The effect hook's list: loaded on the first call and kept for the run.
const std::vector<EffectOverride>& EffectOverrides();

// Applies, in list order, the overrides of one effect; a later one of the same parameter wins.
void ApplyEffectOverrides(const std::vector<EffectOverride>& overrides, uint32_t effect,
                          float (&parameters)[kEffectParameters]);

}  // namespace ps2host
