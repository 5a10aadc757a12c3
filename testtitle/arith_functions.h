#pragma once

#include "guest/context.h"

// The arithmetic range's translated functions (0x00120000-0x0012FFFF).
namespace lifted {

void ArFpuDemo(Context& c);      // 0x00120000
void ArPackedBytes(Context& c);  // 0x00120080
void ArVu0Demo(Context& c);      // 0x00120100
void ArVu0Kernel(Context& c);    // 0x00120180

}  // namespace lifted
