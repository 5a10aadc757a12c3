#pragma once

#include <cstdint>

namespace ps2host::iop {

// The sound processor's gaussian interpolation weights, 512 entries: a sample at fraction f is
// g[255-f] x s0 + g[511-f] x s1 + g[256+f] x s2 + g[f] x s3, each product >> 15.
extern const int16_t kGaussianTable[512];

}  // namespace ps2host::iop
