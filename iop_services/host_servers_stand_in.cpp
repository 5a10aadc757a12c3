#include <cstdio>

#include "iop_services/host_servers.h"

namespace ps2host {

std::atomic<bool> FastDisc{false};

}  // namespace ps2host

namespace ps2host::iop {

// The IOP services are not built yet: no RPC server answers, and no memory card is kept.
void SetMemoryCardFolder(const std::string& folder) {
  if (!folder.empty()) {
    std::fprintf(stderr, "[iop] stand-in: memory cards are not built; %s is not used\n",
                 folder.c_str());
  }
}

void InstallHostServers() {
  std::fprintf(stderr, "[iop] stand-in: the host's IOP servers are not built; none installed\n");
}

}  // namespace ps2host::iop
