#include "ee_devices/source_address.h"

namespace ps2host {

// No DMA layer writes it yet, so it stays 0.
uint32_t CurrentSourceAddress = 0;

}  // namespace ps2host
