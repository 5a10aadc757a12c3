// Finding a module that the game placed in IOP memory itself. Its length is not given: it is as
// far as the ELF tables reach. The tables come from guest memory, so every offset is checked
// against the memory that is left before it is read.
#include "iop_services/module_image.h"

#include <algorithm>

namespace ps2host::iop {
namespace {

constexpr uint32_t kElfSignature = 0x464C457F;
constexpr uint32_t kSectionNoBits = 8;
constexpr uint32_t kSectionModuleInfo = 0x70000080;
constexpr uint64_t kModuleNameOffset = 26;

// Little-endian field reads that fail instead of leaving memory.
struct Reader {
  std::span<const uint8_t> memory;

  bool Field(uint64_t offset, uint32_t width, uint64_t* value) const {
    if (offset > memory.size() || memory.size() - offset < width) return false;
    uint64_t v = 0;
    for (uint32_t i = 0; i < width; ++i) v |= uint64_t{memory[offset + i]} << (8 * i);
    *value = v;
    return true;
  }
};

}  // namespace

bool FindModuleImage(std::span<const uint8_t> memory, FoundModule* found) {
  const Reader reader{memory};
  uint64_t signature = 0;
  if (!reader.Field(0, 4, &signature) || signature != kElfSignature) return false;
  uint64_t phoff = 0, shoff = 0, phentsize = 0, phnum = 0, shentsize = 0, shnum = 0;
  if (!reader.Field(28, 4, &phoff) || !reader.Field(32, 4, &shoff) ||
      !reader.Field(42, 2, &phentsize) || !reader.Field(44, 2, &phnum) ||
      !reader.Field(46, 2, &shentsize) || !reader.Field(48, 2, &shnum)) {
    return false;
  }
  uint64_t extent = shoff + shnum * shentsize;
  for (uint64_t i = 0; i < phnum; ++i) {
    const uint64_t entry = phoff + i * phentsize;
    uint64_t offset = 0, size = 0;
    if (!reader.Field(entry + 4, 4, &offset) || !reader.Field(entry + 16, 4, &size)) return false;
    extent = std::max(extent, offset + size);
  }
  std::vector<uint64_t> infoOffsets;
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t entry = shoff + i * shentsize;
    uint64_t type = 0, offset = 0, size = 0;
    if (!reader.Field(entry + 4, 4, &type) || !reader.Field(entry + 16, 4, &offset) ||
        !reader.Field(entry + 20, 4, &size)) {
      return false;
    }
    extent = std::max(extent, offset + (type == kSectionNoBits ? 0 : size));
    if (type == kSectionModuleInfo) infoOffsets.push_back(offset);
  }
  if (extent == 0 || extent > memory.size()) return false;
  found->image.assign(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(extent));
  found->name.clear();
  for (const uint64_t offset : infoOffsets) {
    for (uint64_t at = offset + kModuleNameOffset; at < extent && found->image[at] != 0; ++at) {
      found->name.push_back(static_cast<char>(found->image[at]));
    }
  }
  if (found->name.empty()) found->name = "unnamed-" + std::to_string(extent);
  return true;
}

}  // namespace ps2host::iop
