#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "guest/context.h"

namespace ps2host::testing {

// The test title's boot executable, read once from the build folder.
const std::vector<uint8_t>& TitleElfBytes();

// Symbol -> {address, size} from the boot executable's nm list.
struct TitleSymbol {
  uint32_t address;
  uint32_t size;
};
TitleSymbol FindTitleSymbol(const std::string& name);

// Writes the boot executable with its entry at StHold (the frame drawn anew after every blank, for
// ever) as folder/hold.elf; its path, empty when it could not be written.
std::filesystem::path WriteHoldTitle(const std::filesystem::path& folder);

// The 32-bit words of guest code [address, address + 4 * count) as the ELF file holds them.
std::vector<uint32_t> TitleCodeWords(uint32_t address, uint32_t count);

// Publishes the title's table, copies the executable's loadable segments into the EE bus, sets the
// code range, empties the dispatch cache, the outside-thread call stack and the stop stacks, and
// removes the yield hook: a fresh start for each test.
void LoadTitle();

// A context as the host run makes one for boot code: stack near the top of RAM, budget to spare.
lifted::Context TitleContext();

}  // namespace ps2host::testing
