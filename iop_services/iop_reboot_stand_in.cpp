// Stand-in until the module loading service is built: the reboot image is not read, so the
// loadfile tag stays what it was.
#include <cstdio>

#include "iop_services/iop_reboot.h"

namespace ps2host::iop {

void Reboot(const std::string& image) {
  // Reboots are rare, so each one is told: the image it names is part of the story.
  std::fprintf(stderr, "[iop] stand-in: IOP reboot with %s: the image is not read\n",
               image.c_str());
}

}  // namespace ps2host::iop
