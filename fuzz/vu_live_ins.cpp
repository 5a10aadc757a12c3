// Live-in lines of the speculation study from outside input: any line adds only words that name
// one of the 155 state words.
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "vu_jit/vu_live_ins.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::map<uint64_t, std::vector<uint32_t>> table;
  ps2host::ParseVuLiveInLine(std::string_view(reinterpret_cast<const char*>(data), size), &table);
  for (const auto& [key, words] : table) {
    for (const uint32_t word : words) {
      if (word > 154) __builtin_trap();
    }
  }
  return 0;
}
