#pragma once

#include <cstdint>
#include <string_view>

namespace ps2host {

// The processor mask that a PS2HOST_CORES value asks for: "0x..." is a mask, a count n of 1 to 63
// the n lowest processors; anything else (or an unreadable value) gives 0, meaning no change.
uint64_t CoreMaskFromText(std::string_view text);

// Holds the process to the mask PS2HOST_CORES asks for, when it is set and the system agrees.
void ApplyCoreAffinity();

}  // namespace ps2host
