#pragma once

#include <cstdint>

namespace ks2 {

// The hook for the menus' VIF1 DIRECT packets: places the words in place by the menu rules, with
// the panel whose stretch of the packet buffer holds the source address. It may run on the VIF1
// worker, so it reads only what the "EE" thread publishes: the scale and the menu frame's lists.
void RewriteDirectPacket(uint32_t* words, uint32_t count, uint32_t source);

// The hook's enable predicate: the published picture is not 4:3.
bool DirectHookWanted();

// Installs both as the DIRECT packet hook of the devices.
void InstallDirectPacketHook();

}  // namespace ks2
