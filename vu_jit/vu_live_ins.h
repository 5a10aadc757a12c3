#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ps2host {

// One word of a live-in file as a study register number (Vu::RegisterName's numbering), or -1
// for a word that names none.
int VuLiveInWord(std::string_view word);

// Adds one live-in line ("<code hash> <start pc> <registers...>") to the table by program key;
// false for a line that does not begin with two hexadecimal numbers.
bool ParseVuLiveInLine(std::string_view line, std::map<uint64_t, std::vector<uint32_t>>* table);

}  // namespace ps2host
