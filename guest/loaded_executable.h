#pragma once

#include <cstdint>

namespace ps2host {

// The first loaded segment of the boot executable that has file data: [first, end) in guest
// addresses. Set by the ELF loader; tells code copied at run time from code of the executable.
struct LoadedExecutableRange {
  uint32_t first = 0;
  uint32_t end = 0;
};
extern LoadedExecutableRange LoadedExecutable;

}  // namespace ps2host
