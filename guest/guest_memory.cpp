/*
 * Carries out guest loads and stores on host memory. An access tries RAM, then the scratchpad,
 * then GuestPointer for other forms of the address, and goes to the EE bus when none gives a
 * pointer. While WriteWatchActive is set, stores skip host memory and go to the bus. The unaligned
 * routines at the end are built on the aligned ones, so they follow the same path.
 */
#include "guest/guest_memory.h"

#include <cstring>
#include <type_traits>

#include "guest/ee_bus.h"

namespace ps2host {

uint8_t* GuestRamBase = nullptr;
uint8_t* ScratchpadBase = nullptr;
bool WriteWatchActive = false;

// Null means that the base is not set, the segment is neither RAM nor scratchpad, or the range
// does not fit whole.
uint8_t* GuestPointer(uint32_t address, uint32_t size) {
  const uint32_t a = EeBus::MaskKernelSegment(address);
  const uint32_t segment = a >> 28;
  if (segment == 7) {
    const uint64_t offset = a - kScratchpadStart;
    // The 64-bit offset keeps the sum from wrapping past the limit.
    if (ScratchpadBase == nullptr || offset + size > kScratchpadBytes) return nullptr;
    return ScratchpadBase + offset;
  }
  // These segments show the same RAM: 0x20001000 and 0x30001000 both give offset 0x1000.
  if (segment == 0 || segment == 2 || segment == 3) {
    const uint64_t offset = a & 0x0FFFFFFFu;
    if (GuestRamBase == nullptr || offset + size > kGuestRamBytes) return nullptr;
    return GuestRamBase + offset;
  }
  return nullptr;
}

}  // namespace ps2host

namespace lifted {
namespace {

using ps2host::GuestRamBase;
using ps2host::ScratchpadBase;

// The host bytes of an aligned access, in the order generated code tries them; null: the bus.
template <uint32_t N>
inline uint8_t* FastBytes(uint32_t address) {
  if (address < ps2host::kGuestRamBytes - N + 1 && GuestRamBase != nullptr) {
    return GuestRamBase + address;
  }
  // An address below the scratchpad wraps to a large unsigned offset, so one comparison checks
  // both ends.
  const uint32_t offset = address - ps2host::kScratchpadStart;
  if (offset <= ps2host::kScratchpadBytes - N && ScratchpadBase != nullptr) {
    return ScratchpadBase + offset;
  }
  return ps2host::GuestPointer(address, N);
}

template <typename T>
inline uint64_t Load(uint32_t address) {
  constexpr uint32_t kBytes = sizeof(T);
  T value;
  if (const uint8_t* bytes = FastBytes<kBytes>(address)) {
    std::memcpy(&value, bytes, kBytes);
  } else {
    value = static_cast<T>(ps2host::EeBus::Instance().Read(address, kBytes));
  }
  // Signed types sign-extend through int64_t, unsigned ones zero-extend.
  if constexpr (std::is_signed_v<T>) {
    return static_cast<uint64_t>(static_cast<int64_t>(value));
  } else {
    return static_cast<uint64_t>(value);
  }
}

template <typename T>
inline void Store(uint32_t address, uint64_t value) {
  constexpr uint32_t kBytes = sizeof(T);
  if (!ps2host::WriteWatchActive) {
    if (uint8_t* bytes = FastBytes<kBytes>(address)) {
      const T narrow = static_cast<T>(value);
      std::memcpy(bytes, &narrow, kBytes);
      return;
    }
  }
  ps2host::EeBus::Instance().Write(address, value, kBytes);
}

}  // namespace

uint64_t Lb(uint32_t address) { return Load<int8_t>(address); }
uint64_t Lbu(uint32_t address) { return Load<uint8_t>(address); }
uint64_t Lh(uint32_t address) { return Load<int16_t>(address); }
uint64_t Lhu(uint32_t address) { return Load<uint16_t>(address); }
// Sign-extends: 0x80000000 loads as 0xFFFFFFFF80000000.
uint64_t Lw(uint32_t address) { return Load<int32_t>(address); }
uint64_t Lwu(uint32_t address) { return Load<uint32_t>(address); }
uint64_t Ld(uint32_t address) { return Load<uint64_t>(address); }
void Sb(uint32_t address, uint64_t value) { Store<uint8_t>(address, value); }
void Sh(uint32_t address, uint64_t value) { Store<uint16_t>(address, value); }
void Sw(uint32_t address, uint64_t value) { Store<uint32_t>(address, value); }
void Sd(uint32_t address, uint64_t value) { Store<uint64_t>(address, value); }

// Fills the register's top from the doubleword's start up to this address. With address & 7 = 2
// the shift is 40: bytes 0-2 land in the top 24 bits and the low 40 bits of old stay.
uint64_t Ldl(uint32_t address, uint64_t old) {
  const uint64_t doubleword = Ld(address & ~7u);
  const uint32_t k = address & 7;
  if (k == 7) return doubleword;
  const uint32_t shift = 56 - 8 * k;
  const uint64_t keptMask = (uint64_t{1} << shift) - 1;
  return (doubleword << shift) | (old & keptMask);
}

// The counterpart of Ldl: with address & 7 = 2, bytes 2-7 land in the low 48 bits and the top 16
// bits of old stay. Ldr at an address and Ldl at that address + 7 together load eight unaligned
// bytes.
uint64_t Ldr(uint32_t address, uint64_t old) {
  const uint64_t doubleword = Ld(address & ~7u);
  const uint32_t shift = 8 * (address & 7);
  if (shift == 0) return doubleword;
  const uint64_t keptMask = ~(~uint64_t{0} >> shift);
  return (doubleword >> shift) | (old & keptMask);
}

// Stores the value's highest bytes from the aligned base up to the address. The width must be a
// power of two; with width 4 and k = 1, bits 16-31 go to the first two bytes.
void StoreLeft(uint32_t address, uint64_t value, uint32_t width) {
  const uint32_t k = address & (width - 1);
  const uint32_t count = k + 1;
  const uint32_t base = address - k;
  const uint64_t wide = width == 8 ? value : (value & 0xFFFFFFFFu);
  const uint64_t shifted = wide >> (8 * (width - count));
  for (uint32_t i = 0; i < count; ++i) Sb(base + i, shifted >> (8 * i));
}

// Stores the value's lowest bytes from the address to the end of its aligned unit: width 8 with
// address & 7 = 5 writes three bytes.
void StoreRight(uint32_t address, uint64_t value, uint32_t width) {
  const uint32_t count = width - (address & (width - 1));
  for (uint32_t j = 0; j < count; ++j) Sb(address + j, value >> (8 * j));
}

}  // namespace lifted
