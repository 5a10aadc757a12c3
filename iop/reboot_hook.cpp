/*
 * Holds the installed reboot function, which is null until InstallReboot sets it.
 */
#include "iop/reboot_hook.h"

namespace ps2host::iop {
namespace {

RebootFunction gReboot = nullptr;

}  // namespace

void InstallReboot(RebootFunction reboot) { gReboot = reboot; }

RebootFunction InstalledReboot() { return gReboot; }

}  // namespace ps2host::iop
