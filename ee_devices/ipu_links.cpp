// Installs the DMA controller's end of transfer for the IPU's own channels.

#include "ee_devices/dma.h"
#include "video/ipu.h"

namespace ps2host {
namespace {

[[maybe_unused]] const bool kInstalled = (InstallIpuDmaEnd(&SignalDmaEnd), true);

}  // namespace
}  // namespace ps2host
