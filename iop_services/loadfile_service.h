#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace ps2host::iop {

// The four characters the module loading and file I/O servers report as their version: "2800"
// until an IOP reboot image supplies its own.
struct LoadfileTag {
  std::array<uint8_t, 4> bytes{'2', '8', '0', '0'};
};
LoadfileTag& TheLoadfileTag();

// One module the game loaded, under the name the search by name compares with.
struct LoadfileRecord {
  std::string name;
  int32_t id = 0;
};
// In load order; only appended to, reboots included.
const std::vector<LoadfileRecord>& LoadedModules();

// Forgets every record and starts the ids at 1 again (tests; a run never does this).
void ResetLoadfileRecords();

// The name a module path is listed under: the last component without extension or version, its
// letters A-Z lower-cased ("cdrom0:\X\ABC.IRX;1" -> "abc").
std::string ListName(const std::string& path);

// The server of id 0x80000006. Modules that run on the interpreter are loaded from the disc (or
// IOP memory) and started; every other module is only recorded, as its services are the host's.
std::vector<uint8_t> Loadfile(uint32_t procedure, const std::vector<uint8_t>& request);

}  // namespace ps2host::iop
