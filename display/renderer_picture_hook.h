#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace ps2host {

// Installed by the bridge when the window shows the GPU renderer's picture read back to the CPU:
// fills the pixels and their size and answers true. Empty otherwise.
using RendererPictureFunction =
    std::function<bool(std::vector<uint32_t>* pixels, uint32_t* width, uint32_t* height)>;
RendererPictureFunction& RendererPictureHook();

}  // namespace ps2host
