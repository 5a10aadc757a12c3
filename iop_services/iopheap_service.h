#pragma once

#include <cstdint>
#include <vector>

namespace ps2host::iop {

// The server of id 0x80000003: IOP memory blocks for the EE, and disc files loaded into IOP
// memory. The blocks are the IOP allocator's; the service keeps nothing of its own.
std::vector<uint8_t> Iopheap(uint32_t procedure, const std::vector<uint8_t>& request);

}  // namespace ps2host::iop
