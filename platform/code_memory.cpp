// What follows from the reservation alone; reserving and sealing are the system's.
#include "platform/code_memory.h"

namespace ps2host::platform {

size_t FirstWritableOffset(const CodeMemory& memory) { return memory.twoViews ? 0 : memory.sealed; }

}  // namespace ps2host::platform
