/*
 * Loads a 32-bit ELF executable into guest memory. ReadElfImage checks the header table and
 * collects the segments, LoadElfImage checks and copies them one at a time, and LoadElf ties both
 * to the EE bus and the process-wide code range. Sizes and offsets are added in 64 bits, and each
 * check comes before the access it guards; failures leave by exception.
 */
#include "host/elf_loader.h"

#include <cstdio>
#include <cstring>

#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "guest/sdk_routines.h"

namespace ps2host {
namespace {

constexpr uint64_t kFileHeaderBytes = 52;
constexpr uint64_t kProgramHeaderFieldBytes = 24;  // through the memory size
constexpr uint32_t kLoadable = 1;

uint32_t U32(const std::vector<uint8_t>& bytes, uint64_t offset) {
  // Each byte is widened to unsigned before the shift, since a promoted int could have its sign
  // bit set by the shift of 24.
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

uint16_t U16(const std::vector<uint8_t>& bytes, uint64_t offset) {
  return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

[[noreturn]] void NotElf(const std::string& name) {
  throw Unimplemented(name + " is not an ELF file");
}

// The format in why must take exactly two unsigned long long values, a and then b.
[[noreturn]] void Outside(const std::string& name, const char* why, uint64_t a, uint64_t b) {
  char detail[128];
  std::snprintf(detail, sizeof detail, why, static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  throw Unimplemented("a segment of " + name + " lies outside guest memory (" + detail + ")");
}

// The segment's bytes must all be in the file and fit its memory size, so that the copy reads
// nothing outside the file and writes nothing past the segment.
void CheckSegmentBytes(const std::string& name, const ElfSegment& segment, uint64_t fileBytes) {
  // In 32 bits an offset of 0xFFFFFFF0 plus 0x20 bytes would wrap to 0x10 and pass; here it is
  // 0x100000010.
  if (uint64_t{segment.fileOffset} + segment.fileBytes > fileBytes) {
    Outside(name, "file bytes 0x%llX-0x%llX past the end of the file", segment.fileOffset,
            uint64_t{segment.fileOffset} + segment.fileBytes);
  }
  if (segment.fileBytes > segment.memoryBytes) {
    Outside(name, "0x%llX file bytes for 0x%llX bytes of memory", segment.fileBytes,
            segment.memoryBytes);
  }
}

}  // namespace

ElfImage ReadElfImage(const std::string& name, const std::vector<uint8_t>& bytes) {
  static constexpr uint8_t kMagic[4] = {0x7F, 'E', 'L', 'F'};
  if (bytes.size() < kFileHeaderBytes || std::memcmp(bytes.data(), kMagic, 4) != 0) NotElf(name);
  ElfImage image;
  image.entry = U32(bytes, 24);
  const uint64_t tableOffset = U32(bytes, 28);
  const uint64_t headerBytes = U16(bytes, 42);
  const uint64_t headerCount = U16(bytes, 44);
  // Must come before the table check, where a count of 0 would make headerCount - 1 wrap. The
  // entry address is still returned.
  if (headerCount == 0) return image;
  // All arithmetic in 64 bits: the 32-bit fields cannot wrap the checks.
  if (headerBytes < kProgramHeaderFieldBytes ||
      tableOffset + (headerCount - 1) * headerBytes + kProgramHeaderFieldBytes > bytes.size()) {
    NotElf(name);
  }
  // The last header only has to reach its memory size field: a table at 52 with two 32-byte
  // headers needs 52 + 32 + 24 = 108 bytes.
  for (uint64_t i = 0; i < headerCount; ++i) {
    const uint64_t header = tableOffset + i * headerBytes;
    ElfSegment segment;
    segment.fileOffset = U32(bytes, header + 4);
    segment.guestAddress = U32(bytes, header + 8);
    segment.fileBytes = U32(bytes, header + 16);
    segment.memoryBytes = U32(bytes, header + 20);
    if (U32(bytes, header) != kLoadable || segment.memoryBytes == 0) continue;
    image.loadSegments.push_back(segment);
  }
  return image;
}

uint32_t LoadElfImage(const std::string& name, const std::vector<uint8_t>& bytes,
                      const GuestStorageLookup& storage, LoadedExecutableRange* codeRange) {
  const ElfImage image = ReadElfImage(name, bytes);
  const bool rangeRecorded = codeRange->first != 0 || codeRange->end != 0;
  // rangeRecorded is fixed before the loop, so this second flag is what keeps a later segment from
  // replacing the range taken from the first.
  bool rangeTaken = false;
  for (const ElfSegment& segment : image.loadSegments) {
    const uint64_t ramAddress = EeBus::MaskKernelSegment(segment.guestAddress);
    uint8_t* target = nullptr;
    if (ramAddress + segment.memoryBytes <= EeBus::kRamBytes) {
      target = storage(segment.guestAddress, segment.memoryBytes);
    }
    // Null covers both a range beyond RAM, for which the lookup was not called, and a lookup that
    // refused.
    if (target == nullptr) {
      Outside(name, "guest 0x%08llX, 0x%llX bytes, not in guest RAM", segment.guestAddress,
              segment.memoryBytes);
    }
    CheckSegmentBytes(name, segment, bytes.size());
    std::memcpy(target, bytes.data() + segment.fileOffset, segment.fileBytes);
    // The subtraction cannot wrap, because CheckSegmentBytes has passed: 0x1000 file bytes in
    // 0x1800 bytes of memory leave 0x800 to clear.
    std::memset(target + segment.fileBytes, 0, segment.memoryBytes - segment.fileBytes);
    if (segment.fileBytes != 0 && !rangeRecorded && !rangeTaken) {
      *codeRange = {segment.guestAddress, segment.guestAddress + segment.fileBytes};
      rangeTaken = true;
    }
  }
  return image.entry;
}

uint32_t LoadElf(const std::string& name, std::vector<uint8_t> bytes) {
  EeBus& bus = EeBus::Instance();
  const uint32_t entry = LoadElfImage(
      name, bytes, [&bus](uint32_t address, uint32_t size) { return bus.Storage(address, size); },
      &LoadedExecutable);
  // Needs the segments in place and the range recorded. If an earlier load recorded the range,
  // that one is used again.
  RecognizeSdkRoutines(LoadedExecutable.first, LoadedExecutable.end);
  // Swapping with an empty temporary gives the allocation up here; clear() would keep the
  // capacity.
  std::vector<uint8_t>().swap(bytes);
  return entry;
}

}  // namespace ps2host
