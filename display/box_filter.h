#pragma once

#include <cstdint>
#include <vector>

namespace ps2gpu {

// Scales a picture of 32-bit pixels (four 8-bit channels) to width x height: each target pixel is
// the mean of the source pixels its area covers, weighted by how much of each it covers. Growing
// a picture repeats pixels (and blends across the seams); the fourth channel is carried the same.
std::vector<uint32_t> BoxFilterPicture(const uint32_t* pixels, uint32_t sourceWidth,
                                       uint32_t sourceHeight, uint32_t width, uint32_t height);

}  // namespace ps2gpu
