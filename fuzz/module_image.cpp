// The finder of modules the game placed in IOP memory: its ELF tables come from guest memory.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "iop_services/module_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's length, so that a read past the memory it was given is caught.
  const std::vector<uint8_t> memory(data, data + size);
  ps2host::iop::FoundModule found;
  if (ps2host::iop::FindModuleImage(std::span<const uint8_t>(memory), &found) &&
      (found.image.empty() || found.image.size() > memory.size() || found.name.empty())) {
    __builtin_trap();
  }
  return 0;
}
