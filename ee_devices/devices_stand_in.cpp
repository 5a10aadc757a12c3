#include <cstdint>
#include <cstdio>

#include "ee_devices/devices.h"
#include "ee_devices/vif_stream.h"
#include "ee_devices/vu.h"
#include "gs/gs_thread.h"
#include "guest/ee_bus.h"
#include "guest/ee_timers.h"
#include "guest/interrupts.h"
#include "video/ipu.h"

namespace ps2host {
namespace {

constexpr uint32_t kIntcStatusAddress = 0x1000F000;
constexpr uint32_t kIntcCauseBits = 0x7FFF;

// INTC_STAT shows the kernel's status word; writing 1 to a cause bit clears it.
void InstallIntcStatus(EeBus& bus) {
  const int slot = EeBus::RegisterSlot(kIntcStatusAddress);
  bus.readHandlers[slot] = [](uint32_t, uint64_t) -> uint64_t { return IntcStatus().load(); };
  bus.writeHandlers[slot] = [](uint32_t, uint64_t value) {
    IntcStatus().fetch_and(~(static_cast<uint32_t>(value) & kIntcCauseBits));
  };
}

// VU1's XGKICK is PATH1 of the GIF.
void InstallVu1Kick() {
  Vu& vu1 = Vu1();
  vu1.kickQuadword = [](uint64_t low, uint64_t high) { GsPostQuadword(1, low, high); };
  vu1.kickBlock = [](const uint32_t* words, uint32_t count) {
    GsPostGif(1, words, count, 0xFFFFFFFF);
  };
}

// VIF0 drives VU0 and VIF1 drives VU1; VIF1's DIRECT data is PATH2 of the GIF. PATH3 masking and
// FLUSHA come with the GIF model, so their hooks stay empty.
void BindVifStreams() {
  VifStream& vif0 = Vif0Stream();
  vif0.vu = &Vu0();
  VifStream& vif1 = Vif1Stream();
  vif1.vu = &Vu1();
  vif1.vif = 1;
  vif1.directWordHook = [](uint32_t word) {
    GsPostGif(2, &word, 1, CurrentSourceAddress.load(std::memory_order_relaxed));
  };
  vif1.directBlockHook = [](const uint32_t* words, uint32_t count, uint32_t source) {
    GsPostGif(2, words, count, source);
  };
}

}  // namespace

// Stand-in until the DMA controller, the GIF and the VIF units are modelled: only INTC_STAT, the
// IPU's installer and the EE timers get handlers; DMA, GIF and VIF registers are plain storage.
void InstallDevices() {
  static bool noted = false;
  if (!noted) {
    noted = true;
    std::fprintf(stderr,
                 "[ee] stand-in: DMA, GIF and VIF registers are not modelled yet; only INTC_STAT "
                 "and the timers have handlers, and no DMA feeds the VIF streams\n");
  }
  EeBus& bus = EeBus::Instance();
  InstallIntcStatus(bus);
  InstallVu1Kick();
  BindVifStreams();
  InstallIpu();
  InstallTimers();
}

}  // namespace ps2host
