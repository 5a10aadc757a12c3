// The boot executable's ELF headers and the copy of its loadable segments into guest RAM.
#include <cstdint>
#include <cstring>
#include <vector>

#include "guest/exceptions.h"
#include "host/elf_loader.h"

namespace {

constexpr uint32_t kRamBytes = 32u << 20;

// Guest RAM as the loader sees it: one 32 MB buffer for every input; a lookup answers only for
// ranges inside it, so a copy that outgrows its lookup or the file is caught by the sanitizer.
std::vector<uint8_t>& Ram() {
  static std::vector<uint8_t> ram(kRamBytes);
  return ram;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  const ps2host::GuestStorageLookup storage = [](uint32_t address, uint32_t count) -> uint8_t* {
    const uint32_t offset = address & 0x1FFFFFFF;
    if (offset > kRamBytes || count > kRamBytes - offset) return nullptr;
    return Ram().data() + offset;
  };
  ps2host::LoadedExecutableRange range{0, 0};
  try {
    ps2host::LoadElfImage("fuzz.elf", bytes, storage, &range);
  } catch (const ps2host::Unimplemented&) {
  }
  return 0;
}
