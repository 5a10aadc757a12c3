#include "platform/cpu.h"

#include <cpuid.h>

namespace ps2host::platform {

// The rest of the program is built for SSE4.1; this must run on processors without it.
__attribute__((target("no-sse4.1"))) bool HasSse41() {
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & bit_SSE4_1) != 0;
}

}  // namespace ps2host::platform
