/*
 * Reads effect parameter overrides from one environment variable, once per run, and writes those
 * of a given effect over its parameter array.
 */
#include "gpu_bridge/effect_overrides.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/process.h"

namespace ps2host {

std::vector<EffectOverride> ParseEffectOverrides(std::string_view text) {
  std::vector<EffectOverride> overrides;
  // sscanf needs a terminated text; a copy also stops it at the view's end.
  const std::string copy(text);
  const char* at = copy.c_str();
  while (*at != '\0') {
    unsigned effect = 0;
    unsigned index = 0;
    float value = 0;
    if (std::sscanf(at, "%u.%u=%f", &effect, &index, &value) == 3 && index < kEffectParameters) {
      // "3.5=0.25,x,3.40=1" yields one entry, effect 3, parameter 5, value 0.25: "x" does not
      // parse and 40 is past the last parameter, yet the scan goes on after each comma.
      overrides.push_back({value, index, effect});
    }
    const char* comma = std::strchr(at, ',');
    if (comma == nullptr) break;
    at = comma + 1;
  }
  return overrides;
}

std::vector<EffectOverride> LoadEffectOverrides() {
  std::string text;
  if (!platform::GetEnvironment("PS2HOST_EFFECT_SET", &text)) return {};
  return ParseEffectOverrides(text);
}

const std::vector<EffectOverride>& EffectOverrides() {
  static const std::vector<EffectOverride> overrides = LoadEffectOverrides();
  return overrides;
}

void ApplyEffectOverrides(const std::vector<EffectOverride>& overrides, uint32_t effect,
                          float (&parameters)[kEffectParameters]) {
  for (const EffectOverride& item : overrides) {
    // Checked again here since a list need not come from the parser, and a bad index would write
    // outside the array.
    if (item.effect == effect && item.index < kEffectParameters) {
      parameters[item.index] = item.value;
    }
  }
}

}  // namespace ps2host
