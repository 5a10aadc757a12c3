#include <cstdio>

#include "video/ipu.h"

namespace ps2host {

// Stand-in until the IPU is modelled: no handler is installed, so IPU registers read and write
// plain device storage and decode nothing.
void InstallIpu() {
  static bool noted = false;
  if (noted) return;
  noted = true;
  std::fprintf(stderr, "[ipu] stand-in: the IPU is not modelled yet; no IPU register handlers\n");
}

}  // namespace ps2host
