/*
 * Connects the EE bus's device registers to the DMA, VIF1, GIF and GS code. Register handlers run
 * on bus accesses and keep their state in DeviceState. VIF1 FIFO data and GIF resets are posted to
 * the VIF1 side, whose DIRECT data goes on to the GS as PATH2. Reads that depend on GS results
 * call GsSync first, so that they see the effect of everything posted before. InstallDevices sets
 * all of this up, including the hooks between the VIF, VU and GS models.
 */
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "ee_devices/device_registers.h"
#include "ee_devices/devices.h"
#include "ee_devices/dma.h"
#include "ee_devices/gif_path3.h"
#include "ee_devices/vif1_worker.h"
#include "ee_devices/vif_stream.h"
#include "ee_devices/vu.h"
#include "gs/gs_model.h"
#include "gs/gs_thread.h"
#include "guest/ee_bus.h"
#include "guest/ee_timers.h"
#include "guest/interrupts.h"
#include "guest/vblank.h"
#include "video/ipu.h"

namespace ps2host {
namespace {

constexpr uint32_t kDmaStatus = 0x1000E010;
constexpr uint32_t kGifControl = 0x10003000;
constexpr uint32_t kVif1Status = 0x10003C00;
constexpr uint32_t kVif1Fifo = 0x10005000;
constexpr uint32_t kCsr = 0x12001000;
constexpr uint32_t kBusDirection = 0x12001040;
constexpr uint32_t kIntcStatusAddress = 0x1000F000;
// Limits a status write to the 15 cause bits; higher bits of the status word are never cleared by
// it.
constexpr uint32_t kIntcCauseBits = 0x7FFF;
constexpr uint32_t kPrivileged[] = {0x12000000, 0x12000020, 0x12000070, 0x12000080,
                                    0x12000090, 0x120000A0, 0x120000E0};

// EE thread only, apart from the FINISH flags.
struct DeviceState {
  uint32_t dmaStatus = 0;
  bool busDirection = false;  // 1: GS to host
  bool fdr = false;           // VIF1 transfers from the GS to memory
  // The quadword taken by a read of the FIFO's first word; reads of the other three words answer
  // from it.
  uint32_t fifoRead[4] = {};
};
DeviceState& Devices() {
  static DeviceState state;
  return state;
}

// Writes the bus's backing storage directly, so no register handler runs.
void Store(uint32_t address, uint32_t value) {
  std::memcpy(EeBus::Instance().Storage(address, 4), &value, 4);
}

void Install(EeBus& bus, uint32_t address, EeBus::WriteHandler write) {
  bus.writeHandlers[EeBus::RegisterSlot(address)] = std::move(write);
}
void InstallRead(EeBus& bus, uint32_t address, EeBus::ReadHandler read) {
  bus.readHandlers[EeBus::RegisterSlot(address)] = std::move(read);
}

// Download bytes left, or 0 when the read position is at or past the end.
uint64_t DownloadLeft() {
  const gs::Gs& gs = gs::GetGs();
  // The comparison guards the unsigned subtraction, which would wrap if the position passed the
  // end.
  return gs.downloadPosition < gs.download.size() ? gs.download.size() - gs.downloadPosition : 0;
}

void EmptyDownload() {
  gs::Gs& gs = gs::GetGs();
  gs.download.clear();
  gs.downloadPosition = 0;
}

void InstallDmaChannels(EeBus& bus) {
  for (const Channel& row : kDmaChannels) {
    // Setting bit 10 folds 0x1000B000 and 0x1000B400 into one value, so one test skips both
    // channels.
    if ((row.chcr | 0x400) == 0x1000B400) continue;  // the IPU installs its own
    // An atomic can't be copied into the handler; through the shared pointer, copies of a handler
    // keep using the same flag, one per channel.
    auto firstStarted = std::make_shared<std::atomic<bool>>(false);
    Install(bus, row.chcr, [row, firstStarted](uint32_t, uint64_t value) {
      DmaChcrWrite(row, static_cast<uint32_t>(value), *firstStarted);
    });
  }
  Install(bus, kDmaStatus, [](uint32_t, uint64_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    uint32_t& s = Devices().dmaStatus;
    // Ones in the low half clear status bits, and ones in the high half flip mask bits. With s =
    // 0x00000006, writing 0x00010002 clears bit 1 and flips bit 16, giving 0x00010004.
    s = (s & ~(v & 0xFFFF)) ^ (v & 0xFFFF0000);
    // Storage must hold the resulting status, not the word that was written.
    Store(kDmaStatus, s);
  });
}

void InstallGifAndVif1(EeBus& bus) {
  Install(bus, kGifControl, [](uint32_t, uint64_t value) {
    if (!(value & 1)) return;
    GuessGifReset();
    Vif1Post(Path3GifReset);
  });
  // Only a write to the last word sends the quadword. All four words are then taken from storage,
  // so the first three must be written before it.
  Install(bus, kVif1Fifo + 12, [](uint32_t, uint64_t) {
    uint32_t words[4];
    std::memcpy(words, EeBus::Instance().Storage(kVif1Fifo, 16), 16);
    GuessFifoQuadword(words);
    // The words are captured by value because the local array is gone once this handler returns.
    Vif1Post([w0 = words[0], w1 = words[1], w2 = words[2], w3 = words[3]] {
      VifStream& vif1 = Vif1Stream();
      vif1.Command(w0);
      vif1.Command(w1);
      vif1.Command(w2);
      vif1.Command(w3);
    });
  });
  Install(bus, kVif1Status,
          [](uint32_t, uint64_t value) { Devices().fdr = ((value >> 23) & 1) != 0; });
  InstallRead(bus, kVif1Status, [](uint32_t, uint64_t stored) -> uint64_t {
    const DeviceState& d = Devices();
    // Clears bits 23 to 28, then puts the direction bit back from fdr. The count in bits 24 to 28
    // stays zero unless a download is waiting.
    uint32_t result = (static_cast<uint32_t>(stored) & 0xE07FFFFF) | (d.fdr ? 1u << 23 : 0);
    if (d.fdr && d.busDirection) {
      // The download's size is only settled once all posted GS work has run.
      GsSync();
      const uint64_t left = DownloadLeft();
      if (left > 0) {
        // Counts whole quadwords, capped at 16: 100 bytes left gives 6, and 256 or more gives 16.
        const uint32_t fqc = left < 256 ? static_cast<uint32_t>(left / 16) : 16;
        result = (result & 0xE0FFFFFF) | (fqc << 24);
      }
    }
    return result;
  });
  // Reading the first word takes a whole quadword from the download, so it must come before the
  // reads of words 1 to 3. Unless both direction flags point from the GS to memory, the stored
  // word is returned and nothing is consumed.
  InstallRead(bus, kVif1Fifo, [](uint32_t, uint64_t stored) -> uint64_t {
    DeviceState& d = Devices();
    if (!(d.fdr && d.busDirection)) return stored;
    GsSync();
    gs::Gs& gs = gs::GetGs();
    const uint64_t left = DownloadLeft();
    if (left >= 16) {
      std::memcpy(d.fifoRead, gs.download.data() + gs.downloadPosition, 16);
      gs.downloadPosition += 16;
      // Dropping the buffer with its last quadword resets the position for the next download.
      if (gs.downloadPosition >= gs.download.size()) EmptyDownload();
    } else {
      // With fewer than 16 bytes left, the read gives a quadword of zeros.
      std::memset(d.fifoRead, 0, sizeof d.fifoRead);
      if (left == 0) EmptyDownload();
    }
    return d.fifoRead[0];
  });
  for (uint32_t word = 1; word < 4; ++word) {
    InstallRead(bus, kVif1Fifo + 4 * word, [word](uint32_t, uint64_t stored) -> uint64_t {
      const DeviceState& d = Devices();
      return d.fdr && d.busDirection ? d.fifoRead[word] : stored;
    });
  }
}

void InstallGsRegisters(EeBus& bus) {
  for (const uint32_t base : kPrivileged) {
    for (uint32_t half = 0; half < 8; half += 4) {
      // A write to either half passes on the full 64 bits from storage, so the handler captures
      // the base and not the half's own address.
      Install(bus, base + half, [base](uint32_t, uint64_t) {
        uint64_t value;
        std::memcpy(&value, EeBus::Instance().Storage(base, 8), 8);
        GsPrivileged(base, value);
      });
    }
  }
  Install(bus, kCsr, [](uint32_t, uint64_t value) {
    FinishFlags& f = Finish();
    // Bit 1 arms the FINISH wait and forgets an earlier one. Bit 9 cancels the wait, and wins when
    // both are set because it is handled second.
    if (value & 2) {
      f.seen.store(false);
      f.awaited.store(true);
    }
    if (value & 0x200) {
      f.seen.store(false);
      f.awaited.store(false);
    }
  });
  InstallRead(bus, kCsr, [](uint32_t, uint64_t stored) -> uint64_t {
    FinishFlags& f = Finish();
    // Synchronising only while a FINISH is awaited and unseen keeps other polls of this register
    // from draining the GS.
    if (f.awaited.load() && !f.seen.load()) GsSync();
    const bool seen = f.seen.load();
    // Ends the wait but leaves seen set, so later reads still show the bit until a write clears
    // it.
    if (seen) f.awaited.store(false);
    // The field bit follows the parity of the blank counter.
    const bool field = (Vblank().blankCounter.load() & 1) != 0;
    // Bits 1 and 13 are replaced with live values and bit 3 always reads as set. With stored 0,
    // FINISH seen and an odd blank count, the result is 0x200A.
    uint64_t result = stored & ~uint64_t{0x2002};
    return result | (seen ? 2 : 0) | 8 | (field ? 0x2000 : 0);
  });
  Install(bus, kBusDirection, [](uint32_t, uint64_t value) {
    Devices().busDirection = (value & 1) != 0;
    if (value & 1) return;
    // Work still under way could add to the download, so it must finish before the buffer is
    // emptied.
    GsSync();
    EmptyDownload();
  });
}

// INTC_STAT shows the kernel's status word; writing 1 to a cause bit clears it.
void InstallIntcStatus(EeBus& bus) {
  InstallRead(bus, kIntcStatusAddress,
              [](uint32_t, uint64_t) -> uint64_t { return IntcStatus().load(); });
  Install(bus, kIntcStatusAddress, [](uint32_t, uint64_t value) {
    // One atomic step, so a cause raised by another thread in the meantime isn't lost. Writing 4
    // clears bit 2 alone.
    IntcStatus().fetch_and(~(static_cast<uint32_t>(value) & kIntcCauseBits));
  });
}

// Kept per thread so that its allocation is reused from packet to packet.
std::vector<uint32_t>& PacketScratch() {
  thread_local std::vector<uint32_t> scratch;
  return scratch;
}

// Sends a DIRECT block to PATH2, through the rewrite hook when one applies. A source of 0xFFFFFFFF
// marks data without a guest address, which is never rewritten.
void DirectBlock(const uint32_t* words, uint32_t count, uint32_t source) {
  const bool hooked =
      source != 0xFFFFFFFF && GifPacketHook && (!GifPacketHookActive || GifPacketHookActive());
  if (!hooked) {
    GsPostGif(2, words, count, source);
    return;
  }
  if (Vif1Worker::OnWorkerThread()) {
    // The worker's words are its own copy of the transfer.
    uint32_t* own = const_cast<uint32_t*>(words);
    GifPacketHook(own, count, source);
    GsPostGif(2, own, count, source);
    return;
  }
  // Off the worker thread the words may not be a private copy, so the hook edits this one and the
  // caller's data stays as it was.
  std::vector<uint32_t>& scratch = PacketScratch();
  scratch.assign(words, words + count);
  GifPacketHook(scratch.data(), count, source);
  GsPostGif(2, scratch.data(), count, source);
}

// Routes VU1 kicks to PATH1 and VIF1's direct data to PATH2. VIF0 gets only its VU, with no GS
// hooks.
void BindStreamsAndHooks() {
  VifStream& vif0 = Vif0Stream();
  vif0.vu = &Vu0();
  VifStream& vif1 = Vif1Stream();
  vif1.vu = &Vu1();
  vif1.vif = 1;
  vif1.maskPath3Hook = MaskPath3;
  vif1.directWordHook = [](uint32_t word) { GsPostWord(2, word); };
  vif1.directBlockHook = DirectBlock;
  vif1.messageHook = Path3Message;
  Vu& vu1 = Vu1();
  vu1.kickQuadword = [](uint64_t low, uint64_t high) { GsPostQuadword(1, low, high); };
  vu1.kickBlock = [](const uint32_t* words, uint32_t count) {
    // VU1 output carries the marker for no guest source.
    GsPostGif(1, words, count, 0xFFFFFFFF);
  };
  // Sets only seen; the CSR handlers decide when a wait begins and ends.
  gs::GetGs().finishHook = [] { Finish().seen.store(true); };
}

}  // namespace

std::function<void(uint32_t* words, uint32_t count, uint32_t source)> GifPacketHook;
std::function<bool()> GifPacketHookActive;

uint32_t& DmaStatusShadow() { return Devices().dmaStatus; }

FinishFlags& Finish() {
  static FinishFlags flags;
  return flags;
}

// VIF1 is joined before the GS is drained, because its work can still post packets; in the other
// order those would be left behind.
void GsSync() {
  Vif1Join(nullptr, 0);
  Vif1Join("syncgs", 0);
  GsThread::DrainAll();
}

// InstallIpu supplies the two channel handlers that InstallDmaChannels skips.
void InstallDevices() {
  EeBus& bus = EeBus::Instance();
  InstallDmaChannels(bus);
  InstallGifAndVif1(bus);
  InstallGsRegisters(bus);
  InstallIntcStatus(bus);
  BindStreamsAndHooks();
  InstallTimers();
  InstallIpu();
}

}  // namespace ps2host
