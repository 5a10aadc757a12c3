#pragma once

#include <cstdint>
#include <string>

namespace ps2host {

// "0x%08X": how IOP, SIF and dispatch messages print addresses and words.
std::string HexWord(uint32_t value);

}  // namespace ps2host
