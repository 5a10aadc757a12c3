#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ps2host::iop {

// An ELF module found in IOP memory: its bytes (as far as its tables reach) and the name its
// module information section gives ("unnamed-" + its length when it has none).
struct FoundModule {
  std::vector<uint8_t> image;
  std::string name;
};

// Looks for an ELF image at the start of memory, the IOP memory from the image's address to the
// end of the 2 MB. Every table and every extent must lie inside memory; false when they do not,
// when the signature is missing or when the image would be empty.
bool FindModuleImage(std::span<const uint8_t> memory, FoundModule* found);

}  // namespace ps2host::iop
