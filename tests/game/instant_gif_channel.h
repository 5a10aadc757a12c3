#pragma once

#include <cstdint>

#include "guest/ee_bus.h"

namespace ks2::testing {

// The GIF DMA channel without the devices: a started transfer has ended by the next read of
// D2_CHCR, so that the title's render, which waits for its picture's packet, goes on. Its data is
// dropped: these tests watch the game's words, not its pictures.
class InstantGifChannel final {
 public:
  static constexpr uint32_t kChcr = 0x1000A000;
  InstantGifChannel() {
    Slot() = [](uint32_t, uint64_t stored) { return stored & ~uint64_t{0x100}; };
  }
  ~InstantGifChannel() { Slot() = nullptr; }
  InstantGifChannel(const InstantGifChannel&) = delete;
  InstantGifChannel& operator=(const InstantGifChannel&) = delete;

 private:
  static ps2host::EeBus::ReadHandler& Slot() {
    return ps2host::EeBus::Instance().readHandlers[ps2host::EeBus::RegisterSlot(kChcr)];
  }
};

}  // namespace ks2::testing
