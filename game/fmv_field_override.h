#pragma once

#include <cstdint>

#include "guest/context.h"

namespace ks2 {

inline constexpr uint32_t kFmvFieldFunction = 0x0026B320;
inline constexpr uint32_t kFmvFieldCallReturn = 0x0026B450;  // the movie routine's call

// In place of the game's movie field setup: both fields of an interlaced movie picture come from
// the same lines, so the picture does not shake; while the native movie path shows its own
// picture the game's transfer is only reported done.
void FmvFieldOverride(lifted::Context& context);

}  // namespace ks2
