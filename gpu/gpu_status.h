#pragma once

#include <cstdint>

namespace ps2gpu {

// The GPU's total busy time in ns from timestamp queries; 0 without a GPU.
uint64_t GpuBusyNanoseconds();

// A function the GPU renderer thread calls first when it starts.
void SetGpuThreadHook(void (*hook)());

}  // namespace ps2gpu
