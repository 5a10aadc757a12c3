// The facts that the processor itself gives; those that the system gives are in its own folder.
#include "platform/system_facts.h"

#include <cpuid.h>

#include <cstring>

namespace ps2host::platform {

std::string ProcessorBrand() {
  unsigned int registers[4] = {};
  __cpuid(0x80000000, registers[0], registers[1], registers[2], registers[3]);
  if (registers[0] <= 0x80000003) return "?";
  char brand[49] = {};
  for (unsigned int leaf = 0; leaf < 3; ++leaf) {
    __cpuid(0x80000002 + leaf, registers[0], registers[1], registers[2], registers[3]);
    std::memcpy(brand + 16 * leaf, registers, 16);
  }
  const char* start = brand;
  while (*start == ' ') ++start;
  return start;
}

}  // namespace ps2host::platform
