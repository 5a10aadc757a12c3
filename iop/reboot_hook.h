#pragma once

#include <string>

namespace ps2host::iop {

// The IOP reboot that SIF command 0x80000003 asks for, naming a reboot image on the disc. The IOP
// services, which load the modules, install it when the program loads.
using RebootFunction = void (*)(const std::string& image);
void InstallReboot(RebootFunction reboot);
RebootFunction InstalledReboot();

}  // namespace ps2host::iop
