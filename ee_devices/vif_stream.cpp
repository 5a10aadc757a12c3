#include "ee_devices/vif_stream.h"

#include <atomic>
#include <cstdio>

namespace ps2host {

// Stand-in until the VIF command interpreter is built: no UNPACK is ever deferred, so a flush has
// nothing to do. Says so once.
void VifStream::FlushUnpacks() {
  static std::atomic<bool> noted{false};
  if (!noted.exchange(true)) {
    std::fprintf(stderr, "[vif1] stand-in: no VIF1 stream, no UNPACK writes to carry out\n");
  }
}

VifStream& Vif1Stream() {
  static VifStream stream;
  return stream;
}

}  // namespace ps2host
