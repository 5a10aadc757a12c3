/*
 * Answers the IOP's disc calls straight from the open disc image. Arguments come from the calling
 * thread's registers and the answer goes to v0; no handler here blocks, so each call is complete
 * when it returns.
 */
#include "iop/cdvdman_handlers.h"

#include <cstring>
#include <vector>

#include "disc/disc_image.h"
#include "iop/iop_memory.h"
#include "iop/library_handlers.h"
#include "iop/vm.h"

namespace ps2host::iop {
namespace {

constexpr uint32_t kCdDisc = 0x12;
constexpr uint32_t kDvdDisc = 0x14;
constexpr uint32_t kLargestCdSectors = 360000;
constexpr uint32_t kDiskReady = 2;

uint32_t SectorBytes(uint8_t pattern) {
  if (pattern == 1) return 2328;
  if (pattern == 2) return 2340;
  return 2048;
}

}  // namespace

Outcome CdRead(Vm& vm, Context& context) {
  const uint32_t lba = context.gpr[kA0];
  const uint32_t count = context.gpr[kA1];
  const uint32_t mode = context.gpr[kA3];
  const uint8_t pattern = mode == 0 ? 0 : vm.ram[RamOffset(mode + 2)];
  // The product needs 64 bits: 0x200000 sectors of 2048 bytes are 2^32 bytes, which 32 bits would
  // turn into 0 and let past the size test.
  const uint64_t bytes = static_cast<uint64_t>(count) * SectorBytes(pattern);
  // Failure is the answer until the copy is done, so the early returns below need not set v0.
  context.gpr[kV0] = 0;
  // The count comes from the guest: a read that cannot land in IOP RAM is refused before any
  // buffer is made for it.
  if (bytes > kRamBytes) return Outcome::kDone;
  uint8_t* const destination = vm.RamRange(context.gpr[kA2], static_cast<uint32_t>(bytes));
  if (destination == nullptr) return Outcome::kDone;
  DiscImage& disc = DiscImage::Instance();
  if (!disc.IsOpen()) return Outcome::kDone;
  // The sectors go through a buffer because a read that fails partway must not leave part of its
  // data in IOP RAM.
  std::vector<uint8_t> buffer(bytes, 0);
  if (!disc.ReadSectorsAs(lba, count, pattern, buffer.data())) return Outcome::kDone;
  std::memcpy(destination, buffer.data(), buffer.size());
  context.gpr[kV0] = 1;
  return Outcome::kDone;
}

Outcome CdGetDiskType(Vm&, Context& context) {
  const DiscImage& disc = DiscImage::Instance();
  // A data offset other than 0 marks a raw image, which counts as a CD whatever its size.
  const bool cd = disc.RawDataOffset() != 0 || disc.SectorCount() <= kLargestCdSectors;
  context.gpr[kV0] = cd ? kCdDisc : kDvdDisc;
  return Outcome::kDone;
}

Outcome CdDiskReady(Vm&, Context& context) {
  context.gpr[kV0] = kDiskReady;
  return Outcome::kDone;
}

void AddCdvdmanHandlers(HandlerTable& table) {
  AddLibraryHandlers(table, "cdvdman", {{6, CdRead}, {12, CdGetDiskType}, {13, CdDiskReady}});
}

}  // namespace ps2host::iop
