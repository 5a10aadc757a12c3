#pragma once

#include <string>

namespace ps2host::iop {

// The IOP reboot the EE asks for with SIF command 0x80000003, naming a reboot image on the disc.
// It takes the loadfile tag from that image and changes nothing else: threads, servers, memory
// blocks and bound handlers survive it.
void Reboot(const std::string& image);

}  // namespace ps2host::iop
