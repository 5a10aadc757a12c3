#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/zeroed_pages.h"

namespace ps2host {

// The EE's physical address space as the host models it: the shared memories, and for the device
// register page and the GS privileged registers one read and one write handler slot per 32-bit
// register. Every guest access that the fast paths do not serve comes here.
class EeBus final {
 public:
  static constexpr uint32_t kRamBytes = 32u << 20;
  static constexpr uint32_t kScratchpadBytes = 16u << 10;
  static constexpr uint32_t kDeviceBytes = 64u << 10;
  static constexpr uint32_t kVuMemoryBytes = 64u << 10;
  static constexpr uint32_t kGsPrivilegedBytes = 8u << 10;
  static constexpr uint32_t kIopRamBytes = 2u << 20;
  static constexpr uint32_t kRomBytes = 4u << 20;

  static constexpr uint32_t kDeviceStart = 0x10000000;
  static constexpr uint32_t kVuMemoryStart = 0x11000000;
  static constexpr uint32_t kGsPrivilegedStart = 0x12000000;
  static constexpr uint32_t kIopRamStart = 0x1C000000;
  static constexpr uint32_t kRomStart = 0x1FC00000;
  static constexpr uint32_t kScratchpadStart = 0x70000000;

  // Slots 0-16383: device registers; 16384-18431: GS privileged registers.
  static constexpr int kRegisterSlots = 18432;

  // (address as accessed, value in storage) -> value the read returns.
  using ReadHandler = std::function<uint64_t(uint32_t address, uint64_t stored)>;
  // (register address, value from this register's low byte on); runs after the bytes are stored.
  using WriteHandler = std::function<void(uint32_t address, uint64_t value)>;

  // Made on first use (thread-safe); never destroyed before exit.
  static EeBus& Instance();

  EeBus(const EeBus&) = delete;
  EeBus& operator=(const EeBus&) = delete;

  // Kernel segments (0x80000000-0xBFFFFFFF) lose their top three bits; others stay.
  static constexpr uint32_t MaskKernelSegment(uint32_t address) {
    return (address >= 0x80000000u && address <= 0xBFFFFFFFu) ? (address & 0x1FFFFFFFu) : address;
  }
  // Handler slot of a register address (masked), or -1.
  static constexpr int RegisterSlot(uint32_t address) {
    const uint32_t r = MaskKernelSegment(address) & ~3u;
    if (r >= kDeviceStart && r <= kDeviceStart + kDeviceBytes - 1) {
      return static_cast<int>((r - kDeviceStart) >> 2);
    }
    if (r >= kGsPrivilegedStart && r <= kGsPrivilegedStart + kGsPrivilegedBytes - 1) {
      return 0x4000 + static_cast<int>((r - kGsPrivilegedStart) >> 2);
    }
    return -1;
  }
  static constexpr uint32_t SlotAddress(int slot) {
    return slot < 0x4000 ? kDeviceStart + 4u * static_cast<uint32_t>(slot)
                         : kGsPrivilegedStart + 4u * static_cast<uint32_t>(slot - 0x4000);
  }

  // Host bytes for size bytes at the (masked) address when one block holds all of them, else null.
  uint8_t* Storage(uint32_t address, uint32_t size);

  // size 1, 2, 4 or 8. Read returns the value zero-extended. Both throw MemoryFault where no
  // block holds the access; stores into the ROM area are dropped.
  uint64_t Read(uint32_t address, uint32_t size);
  void Write(uint32_t address, uint64_t value, uint32_t size);

  // Host-side copies into guest memory (ELF loading, SIF DMA); in one piece when nothing needs to
  // see the bytes, else byte by byte through Write.
  void WriteBlock(uint32_t address, const void* data, uint64_t length);

  // Register address -> non-zero read (or write) count, for the host report.
  std::map<uint32_t, uint64_t> AccessCounts(bool writes) const;

  uint8_t* Ram() { return ram_.get(); }
  uint8_t* Scratchpad() { return scratchpad_.get(); }
  uint8_t* DeviceRegisters() { return devices_.get(); }
  uint8_t* VuMemories() { return vuMemories_.get(); }
  uint8_t* GsPrivileged() { return gsPrivileged_.get(); }
  uint8_t* IopRam() { return iopRam_.get(); }
  uint8_t* Rom() { return rom_.get(); }

  // Devices assign these directly by slot; a later assignment replaces the earlier handler.
  std::array<ReadHandler, kRegisterSlots> readHandlers;
  std::array<WriteHandler, kRegisterSlots> writeHandlers;
  std::array<uint64_t, kRegisterSlots> readCounts{};
  std::array<uint64_t, kRegisterSlots> writeCounts{};
  // Option "--watch-write"; the host run sets WriteWatchActive with it.
  std::vector<uint32_t> writeWatch;

 private:
  // Fresh zero pages: a block's value starts as zero and no start-up pass clears it.
  using Block = platform::ZeroedPages;

  EeBus();
  void ReportWatchedWrite(uint32_t address, uint64_t value, uint32_t size) const;

  Block ram_;
  Block scratchpad_;
  Block devices_;
  Block vuMemories_;
  Block gsPrivileged_;
  Block iopRam_;
  Block rom_;
};

}  // namespace ps2host
