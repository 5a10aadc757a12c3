/*
 * Builds the two vector units on first use and points their memories at the storage behind the EE
 * bus. A unit starts on buffers of its own; mapping then swaps in the bus storage where the bus
 * returns some, so both memory pointers are usable either way. The start counts kept per pair slot
 * are turned into a map by byte address on request.
 */
#include "ee_devices/vu.h"

#include "guest/ee_bus.h"

namespace ps2host {

namespace {

constexpr uint32_t kVu0Micro = 0x11000000;
constexpr uint32_t kVu0Data = 0x11004000;
constexpr uint32_t kVu1Micro = 0x11008000;
constexpr uint32_t kVu1Data = 0x1100C000;

// From here on the guest's bus accesses and the unit see the same bytes.
void MapOnBus(Vu& vu, uint32_t microAddress, uint32_t dataAddress) {
  EeBus& bus = EeBus::Instance();
  if (uint8_t* const data = bus.Storage(dataAddress, static_cast<uint32_t>(vu.dataBytes))) {
    vu.data = data;
  }
  if (uint8_t* const micro = bus.Storage(microAddress, static_cast<uint32_t>(vu.microBytes))) {
    vu.micro = micro;
    // The pointer now leads to other code, so caches made for the earlier generation must stop
    // matching.
    ++vu.microGeneration;
  }
}

Vu& MakeMapped(int index, uint32_t microAddress, uint32_t dataAddress) {
  auto* const vu = new Vu(index);  // lives to the end of the process
  MapOnBus(*vu, microAddress, dataAddress);
  return *vu;
}

}  // namespace

Vu::Vu(int unitIndex)
    : index(unitIndex == 0 ? 0 : 1),
      microBytes(index == 0 ? 4096 : 16384),
      dataBytes(microBytes),
      dataMask(index == 0 ? 255 : 1023),
      startCount(microBytes / 8),
      jitSlots(microBytes / 8),
      decoded(microBytes / 8),
      translationCache(microBytes / 8),
      ownMicro_(microBytes),
      ownData_(dataBytes) {
  micro = ownMicro_.data();
  data = ownData_.data();
  registers.Reset();
}

const std::map<uint32_t, uint64_t>& Vu::StartCounts() {
  startedAt_.clear();
  for (size_t slot = 0; slot < startCount.size(); ++slot) {
    // Slot 3 is listed as byte address 24.
    if (startCount[slot] != 0)
      startedAt_.emplace(static_cast<uint32_t>(slot * 8), startCount[slot]);
  }
  return startedAt_;
}

Vu& Vu0() {
  static Vu& vu = MakeMapped(0, kVu0Micro, kVu0Data);
  return vu;
}

Vu& Vu1() {
  static Vu& vu = MakeMapped(1, kVu1Micro, kVu1Data);
  return vu;
}

}  // namespace ps2host
