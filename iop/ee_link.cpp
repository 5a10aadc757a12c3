// Installs the IOP's link for the EE core, which cannot see the IOP.

#include "guest/iop_link.h"

#include "iop/run_loop.h"
#include "iop/sif_link.h"

namespace ps2host {
namespace {

[[maybe_unused]] const bool kInstalled = [] {
  IopLink link;
  link.run = [](uint64_t cycles) { iop::Run(cycles); };
  link.pendingCount = &SifPendingCount;
  link.commandDue = &SifCommandDue;
  link.deliver = &SifDeliver;
  link.dmaToIop = &SifDmaToIop;
  InstallIopLink(link);
  return true;
}();

}  // namespace
}  // namespace ps2host
