// Cue sheet FILE lines and the joining of their names to the cue's folder.
#include <cstdint>
#include <string>
#include <string_view>

#include "disc/cue_sheet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string name = ps2host::CueFileName(text);
  const std::string path = ps2host::CueTrackPath("/games/disc.cue", name);
  // No name, whatever its form, leaves the cue's folder.
  if (!path.empty() && path.rfind("/games/", 0) != 0) __builtin_trap();
  return 0;
}
