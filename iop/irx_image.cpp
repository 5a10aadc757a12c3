/*
 * Turns the bytes of a module file into an IrxImage that describes the segment and its relocations
 * but neither copies nor patches anything. ParseIrxImage goes from the ELF header to the first
 * loadable segment and then through the sections, and has Reader confirm each range before reading
 * from it. The segment must come first because relocation offsets are tested against its memory
 * size. A failed test leaves through Refuse, which drops the partly filled image.
 */
#include "iop/irx_image.h"

#include <cstring>

namespace ps2host::iop {
namespace {

constexpr uint32_t kElfMagic = 0x464C457F;
constexpr uint32_t kLoadable = 1;
constexpr uint32_t kRelocationsWithoutAddend = 9;
constexpr uint32_t kIopModuleSection = 0x70000080;
// Bytes of a program or section header that the loader reads.
constexpr uint32_t kHeaderFieldsBytes = 24;
constexpr uint32_t kRelocationBytes = 8;
constexpr uint32_t kModuleInfoBytes = 12;

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& file) : file_(file) {}
  // Subtracting after the first test avoids offset + bytes, which could wrap. A range that stops
  // exactly at the end of the file passes.
  bool Holds(uint64_t offset, uint64_t bytes) const {
    return offset <= file_.size() && bytes <= file_.size() - offset;
  }
  // Callers test Holds first.
  uint32_t U32(uint64_t offset) const {
    // Copied because offsets taken from the file need not be aligned. The bytes keep host order,
    // so the host must be little-endian like the file.
    uint32_t v;
    std::memcpy(&v, file_.data() + offset, 4);
    return v;
  }
  uint16_t U16(uint64_t offset) const {
    uint16_t v;
    std::memcpy(&v, file_.data() + offset, 2);
    return v;
  }

 private:
  const std::vector<uint8_t>& file_;
};

std::nullopt_t Refuse(std::string* why, const char* text) {
  if (why != nullptr) *why = text;
  return std::nullopt;
}

}  // namespace

std::optional<IrxImage> ParseIrxImage(const std::vector<uint8_t>& file, std::string* why) {
  const Reader in(file);
  if (!in.Holds(0, 52)) return Refuse(why, "shorter than an ELF header");
  if (in.U32(0) != kElfMagic) return Refuse(why, "not an ELF file");
  IrxImage image;
  image.entry = in.U32(24);
  // Held in 64 bits so that the products and sums of these fields below cannot wrap.
  const uint64_t phoff = in.U32(28);
  const uint64_t shoff = in.U32(32);
  const uint64_t phentsize = in.U16(42);
  const uint64_t phnum = in.U16(44);
  const uint64_t shentsize = in.U16(46);
  const uint64_t shnum = in.U16(48);

  if (phnum == 0) return Refuse(why, "no program header");
  if (phentsize < kHeaderFieldsBytes || !in.Holds(phoff, phnum * phentsize)) {
    return Refuse(why, "program headers outside the file");
  }
  bool found = false;
  // Stops at the first loadable segment; later ones are ignored.
  for (uint64_t i = 0; i < phnum && !found; ++i) {
    const uint64_t at = phoff + i * phentsize;
    if (in.U32(at) != kLoadable) continue;
    found = true;
    image.segmentOffset = in.U32(at + 4);
    image.fileSize = in.U32(at + 16);
    image.memorySize = in.U32(at + 20);
  }
  if (!found) return Refuse(why, "no loadable segment");
  if (image.memorySize == 0) return Refuse(why, "empty segment");
  if (!in.Holds(image.segmentOffset, image.fileSize))
    return Refuse(why, "segment outside the file");
  if (image.fileSize > image.memorySize) return Refuse(why, "segment file size above memory size");

  if (shnum != 0 && (shentsize < kHeaderFieldsBytes || !in.Holds(shoff, shnum * shentsize))) {
    return Refuse(why, "section headers outside the file");
  }
  for (uint64_t i = 0; i < shnum; ++i) {
    const uint64_t at = shoff + i * shentsize;
    const uint32_t type = in.U32(at + 4);
    const uint64_t offset = in.U32(at + 16);
    const uint64_t size = in.U32(at + 20);
    // The size test covers the word read at offset 8. A shorter section is passed over, not
    // refused.
    if (type == kIopModuleSection && size >= kModuleInfoBytes) {
      if (!in.Holds(offset, size)) return Refuse(why, "module section outside the file");
      image.gp = in.U32(offset + 8);
    }
    if (type != kRelocationsWithoutAddend || size < kRelocationBytes) continue;
    if (!in.Holds(offset, size)) return Refuse(why, "relocations outside the file");
    std::vector<Relocation> entries;
    entries.reserve(size / kRelocationBytes);
    // Bytes after the last whole entry are ignored: a size of 20 gives two entries.
    for (uint64_t e = 0; e + kRelocationBytes <= size; e += kRelocationBytes) {
      // The cast keeps the low byte of the second word, the type, and drops the upper 24 bits.
      const Relocation r{in.U32(offset + e), static_cast<uint8_t>(in.U32(offset + e + 4))};
      // The patched word takes four bytes, so with memorySize 0x100 an offset of 0xFC passes and
      // 0xFD is refused. Without the widening, 0xFFFFFFFF + 4 would wrap to 3 and pass.
      if (static_cast<uint64_t>(r.offset) + 4 > image.memorySize) {
        return Refuse(why, "relocation outside the segment");
      }
      entries.push_back(r);
    }
    image.relocationSections.push_back(std::move(entries));
  }
  return image;
}

}  // namespace ps2host::iop
