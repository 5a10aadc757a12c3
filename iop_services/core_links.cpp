// Installs what the IOP core reaches of the IOP services, which stand above it: the network
// stack's handler table and the IOP reboot.

#include "iop/handler_table.h"
#include "iop/reboot_hook.h"
#include "iop_services/iop_reboot.h"
#include "iop_services/network_handlers.h"

namespace ps2host::iop {
namespace {

[[maybe_unused]] const bool kInstalled = [] {
  AddHandlerTable(&NetworkHandlers);
  InstallReboot(&Reboot);
  return true;
}();

}  // namespace
}  // namespace ps2host::iop
