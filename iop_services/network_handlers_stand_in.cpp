// Stand-in until the network service is built: no network library export has a host handler,
// so imports of them bind to the loader's missing-export report.
#include <cstdio>

#include "iop_services/network_handlers.h"

namespace ps2host::iop {

const HandlerTable& NetworkHandlers() {
  static const HandlerTable table = [] {
    std::fprintf(stderr, "[iop] network handlers: stand-in, no network library is served\n");
    return HandlerTable{};
  }();
  return table;
}

}  // namespace ps2host::iop
