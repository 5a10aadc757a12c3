#pragma once

#include <cstdint>
#include <string>

namespace ps2host::gs {

// The GS model's environment knobs, read once per process on first use.
struct GsModelKnobs {
  bool halfOffset = false;  // PS2HOST_HALF_OFFSET set: keep OFY's fraction in field mode
  bool fastRun = true;      // PS2HOST_GS_FAST_RUN not exactly "0"
  bool noMipmaps = false;   // PS2HOST_NO_MIPMAPS set
  bool dumpBefore = false;  // PS2HOST_GS_DUMP_BEFORE parsed as "%x,%x"
  uint32_t dumpTexture = 0;
  uint32_t dumpPsm = 0;
};

// Reads the knobs from the environment now.
GsModelKnobs ReadGsModelKnobs();

// The process's knobs (tests may change them).
GsModelKnobs& TheGsModelKnobs();

}  // namespace ps2host::gs
