#pragma once

#include <cstdint>
#include <vector>

namespace ks2 {

// The launcher's background picture (deep blue ramp, scanlines, vignette, rays and a frame) as
// width x height pixel words. Computed once per size and cached: the reference stays valid until
// a call with another size. Not synchronised: the launcher's thread only.
const std::vector<uint32_t>& BackgroundImage(int width, int height);

}  // namespace ks2
