#include "gpu/gpu_status.h"

namespace ps2gpu {

// No GPU renderer is built yet: the GPU is never busy and no renderer thread starts.
uint64_t GpuBusyNanoseconds() { return 0; }
void SetGpuThreadHook(void (*)()) {}

}  // namespace ps2gpu
