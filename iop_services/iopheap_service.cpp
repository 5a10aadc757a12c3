/*
 * Answers the EE's IOP heap requests: allocating a block, freeing it, and loading a disc file into
 * IOP memory. Iopheap picks the action by procedure number, and each request's first word is a
 * size or an address. The reply is a single word: the block's address, 0 for success or -1 for
 * failure. Loading reads the whole file before it writes through the EE bus, so a missing file
 * leaves memory untouched.
 */
#include "iop_services/iopheap_service.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "disc/disc_image.h"
#include "guest/ee_bus.h"
#include "guest/exceptions.h"
#include "guest/notes.h"
#include "iop/vm.h"
#include "iop_services/request_words.h"

namespace ps2host::iop {
namespace {

// The path follows the address word at the start of a load request.
constexpr size_t kPathOffset = 4;
constexpr uint64_t kBusEnd = uint64_t{1} << 32;
constexpr uint64_t kIopEnd = uint64_t{EeBus::kIopRamStart} + EeBus::kIopRamBytes;

std::vector<uint8_t> TakeBlock(const std::vector<uint8_t>& request) {
  const uint32_t size = RequestWord(request, 0);
  const uint32_t address = TheVm().Allocate(size);
  // The address is part of the key, so each distinct block address is noted once.
  const std::string key = "iopheap alloc " + std::to_string(address);
  if (ShouldNote(key)) {
    char message[320];
    std::snprintf(message, sizeof message, "IOP heap: %u bytes at 0x%08X for the EE", size,
                  address);
    NoteOnce(key, message);
  }
  return WordReply(address);
}

// The file's bytes from IOP address on, as the EE bus sees IOP memory. Neither the address nor
// the length is checked first: the first byte past IOP memory meets the bus's unmapped-address
// fault, worked out without wrapping, so no address reaches EE RAM or the ROM area behind it.
void WriteIntoIop(uint32_t address, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return;
  EeBus& bus = EeBus::Instance();
  const uint64_t start = uint64_t{EeBus::kIopRamStart} + address;
  const uint64_t end = start + bytes.size();
  if (end <= kIopEnd) {
    bus.WriteBlock(static_cast<uint32_t>(start), bytes.data(), bytes.size());
    return;
  }
  // The part that fits is written before the fault is raised. A 0x300-byte file placed 0x100 bytes
  // below the end stores 0x100 bytes and then faults at kIopEnd.
  if (start < kIopEnd) bus.WriteBlock(static_cast<uint32_t>(start), bytes.data(), kIopEnd - start);
  // If the start already lies past IOP memory, the fault is at the start itself. An address beyond
  // 32 bits is reported as 0xFFFFFFFF.
  const uint64_t fault = std::max(start, kIopEnd);
  throw MemoryFault{fault < kBusEnd ? static_cast<uint32_t>(fault) : 0xFFFFFFFFu, true};
}

std::vector<uint8_t> LoadFile(const std::vector<uint8_t>& request) {
  const uint32_t address = RequestWord(request, 0);
  const std::string path = RequestString(request, kPathOffset, request.size());
  DiscImage& disc = DiscImage::Instance();
  std::vector<uint8_t> file;
  const bool ok = disc.IsOpen() && disc.ReadFile(AfterDevice(path), file);
  const std::string key = "iopheap load " + path;
  if (ShouldNote(key)) {
    char message[320];
    std::snprintf(message, sizeof message, "IOP heap: %s loaded at 0x%08X (%u bytes)%s",
                  path.c_str(), address, ok ? static_cast<uint32_t>(file.size()) : 0u,
                  ok ? "" : " - not on the disc");
    NoteOnce(key, message);
  }
  if (!ok) return WordReply(static_cast<uint32_t>(-1));
  WriteIntoIop(address, file);
  return WordReply(0);
}

}  // namespace

std::vector<uint8_t> Iopheap(uint32_t procedure, const std::vector<uint8_t>& request) {
  switch (procedure) {
    // Both procedures are served alike, and only the size word is read.
    case 1:
    case 4:
      return TakeBlock(request);
    case 2:
      TheVm().Free(RequestWord(request, 0));
      return WordReply(0);
    case 3:
      return LoadFile(request);
    default:
      NoteOnce(
          "iopheap " + std::to_string(procedure),
          "IOP: iopheap procedure " + std::to_string(procedure) + " is not implemented (failed)");
      return WordReply(static_cast<uint32_t>(-1));
  }
}

}  // namespace ps2host::iop
