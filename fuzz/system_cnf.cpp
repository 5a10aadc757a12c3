// SYSTEM.CNF BOOT2 lines.
#include <cstdint>
#include <string_view>

#include "disc/system_cnf.h"

// Passes the input to ParseBoot2 as unterminated text and ignores what it returns.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ps2host::ParseBoot2(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
