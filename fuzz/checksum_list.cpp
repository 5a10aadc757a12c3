// Checksum lists of any bytes: a found digest is always 64 lower-case hexadecimal digits.
#include <cstdint>
#include <string>

#include "updater/release_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string list(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"KS2-PC-1.0-windows-x64.zip", "a", ""}) {
    const std::string digest = ks2::updater::FindChecksum(list, name);
    if (digest.empty()) continue;
    if (digest.size() != 64 || digest.find_first_not_of("0123456789abcdef") != std::string::npos) {
      __builtin_trap();
    }
  }
  return 0;
}
