#pragma once

#include <atomic>
#include <string>

namespace ps2host {

// When on, CD/DVD reads complete without the drive's timing.
extern std::atomic<bool> FastDisc;

}  // namespace ps2host

namespace ps2host::iop {

// The folder whose files are the memory card's content; empty means no memory card.
void SetMemoryCardFolder(const std::string& folder);

// Registers the host RPC servers of the IOP modules the host answers itself.
void InstallHostServers();

}  // namespace ps2host::iop
