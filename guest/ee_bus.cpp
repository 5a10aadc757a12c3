/*
 * Serves guest loads and stores by physical address, from host memory blocks and per-register
 * handlers. Read and Write first strip the kernel segment, then wait for the VIF1 worker where it
 * may share the state, then let Storage find the bytes. After that the register's handler may
 * replace the value read or react to the value stored. Accesses made on the worker thread skip the
 * waiting and the counting, but still run handlers. WriteBlock copies straight into plain memory
 * and otherwise goes through Write.
 */
#include "guest/ee_bus.h"

#include <cstdio>
#include <cstring>

#include "guest/exceptions.h"
#include "guest/guest_call_stack.h"
#include "guest/guest_memory.h"
#include "guest/vif1_worker_link.h"

namespace ps2host {
namespace {

constexpr uint32_t kGifStat = 0x10003020;
constexpr uint32_t kVu1Memory = 0x11008000;  // micro and data, 32 KB
constexpr uint32_t kVu1Data = 0x1100C000;

// Whether [b, b + n) lies inside [start, start + bytes).
constexpr bool Fits(uint32_t b, uint32_t n, uint32_t start, uint32_t bytes) {
  // The first test keeps the subtraction from going below zero, and 64 bits keep the sum from
  // wrapping. Eight bytes at 0x1000FFFC give 0xFFFC + 8 = 0x10004, past a 64 KB block, so they do
  // not fit.
  return b >= start && uint64_t{b} - start + n <= bytes;
}

// State the VIF1 worker may still be changing: GIF_STAT, the VIF1 and GIF FIFO windows, VU1.
bool NeedsReadJoin(uint32_t a) {
  return (a & ~3u) == kGifStat || (a >= 0x10005000 && a < 0x10007000) ||
         (a & ~0x7FFFu) == kVu1Memory;
}

bool NeedsWriteJoin(uint32_t a) {
  // Has to precede the wider range test below, which would otherwise join on these addresses too;
  // of that range only 0x10006000-0x10006FFF joins on a write.
  if (a >= 0x10005000 && a <= 0x10005FFF) return false;  // the VIF1 FIFO feeds the worker
  return (a & ~3u) == kGifStat || (a & ~0x3FFu) == 0x10003C00 ||
         (a >= 0x10005000 && a < 0x10007000) || (a & ~0x7FFFu) == kVu1Memory;
}

// Cached microprogram translations are checked again after a write into micro memory.
void BumpMicroMemoryGeneration(int unit) { TheVif1WorkerLink().microMemoryWritten(unit); }

bool WorkerBusy() {
  const Vif1WorkerLink& worker = TheVif1WorkerLink();
  return worker.exists() && worker.pendingJobs() != 0;
}

uint64_t LoadBytes(const uint8_t* p, uint32_t n) {
  uint64_t v = 0;
  // n may be at most 8; the bytes not copied stay zero, which gives Read its zero extension.
  std::memcpy(&v, p, n);  // little-endian host: low bytes first
  return v;
}

// Publishes the RAM and scratchpad bases for the fast paths as soon as the bus exists.
[[maybe_unused]] const bool basesPublished = [] {
  EeBus::Instance();
  return true;
}();

}  // namespace

EeBus::EeBus()
    : ram_(kRamBytes),
      scratchpad_(kScratchpadBytes),
      devices_(kDeviceBytes),
      vuMemories_(kVuMemoryBytes),
      gsPrivileged_(kGsPrivilegedBytes),
      iopRam_(kIopRamBytes),
      rom_(kRomBytes) {}

EeBus& EeBus::Instance() {
  static EeBus* const bus = [] {
    auto* made = new EeBus();  // never destroyed: threads may still use it at exit
    // Set inside the initialiser, so whoever gets the bus finds both bases already published.
    GuestRamBase = made->Ram();
    ScratchpadBase = made->Scratchpad();
    return made;
  }();
  return *bus;
}

uint8_t* EeBus::Storage(uint32_t address, uint32_t size) {
  const uint32_t b = MaskKernelSegment(address);
  // Without this, an empty access at 0x02000000 would pass the RAM check and yield a pointer one
  // past the block.
  if (size == 0) size = 1;
  const uint32_t segment = b >> 28;
  // Three segments share one RAM: 0x00100000, 0x20100000 and 0x30100000 all reach offset 0x100000.
  if (segment == 0 || segment == 2 || segment == 3) {
    // The whole access within the 32 MB, also for block lengths that would wrap a segment.
    const uint32_t offset = b & 0x0FFFFFFFu;
    return uint64_t{offset} + size <= kRamBytes ? ram_.get() + offset : nullptr;
  }
  switch (b >> 24) {
    case 0x10:
      return Fits(b, size, kDeviceStart, kDeviceBytes) ? devices_.get() + (b - kDeviceStart)
                                                       : nullptr;
    case 0x11:
      return Fits(b, size, kVuMemoryStart, kVuMemoryBytes)
                 ? vuMemories_.get() + (b - kVuMemoryStart)
                 : nullptr;
    case 0x12:
      return Fits(b, size, kGsPrivilegedStart, kGsPrivilegedBytes)
                 ? gsPrivileged_.get() + (b - kGsPrivilegedStart)
                 : nullptr;
    case 0x1C:
    case 0x1D:
      return Fits(b, size, kIopRamStart, kIopRamBytes) ? iopRam_.get() + (b - kIopRamStart)
                                                       : nullptr;
    case 0x1F:
      return Fits(b, size, kRomStart, kRomBytes) ? rom_.get() + (b - kRomStart) : nullptr;
    case 0x70:
      return Fits(b, size, kScratchpadStart, kScratchpadBytes)
                 ? scratchpad_.get() + (b - kScratchpadStart)
                 : nullptr;
    default:
      return nullptr;
  }
}

uint64_t EeBus::Read(uint32_t address, uint32_t size) {
  const uint32_t a = MaskKernelSegment(address);
  const Vif1WorkerLink& worker = TheVif1WorkerLink();
  const bool onWorker = worker.onWorkerThread();
  // The worker's own accesses never join: it would wait for itself.
  if (!onWorker && NeedsReadJoin(a) && WorkerBusy()) {
    uint32_t guessed = 0;
    // A guessed value returns at once, without the join, the storage lookup, the count or the
    // handler.
    if (size == 4 && (a & ~3u) == kGifStat && worker.guess(kGifStat, &guessed)) {
      return guessed;
    }
    worker.join("read", a);
  }
  if ((a & ~0x3FFFu) == kVu1Data && !onWorker) worker.flushUnpacks();

  const uint8_t* p = Storage(a, size);
  if (p == nullptr) throw MemoryFault{a, false};
  uint64_t v = LoadBytes(p, size);

  // Only the register holding the first byte is counted and handled, even for 8 bytes; Write
  // visits both registers.
  const int slot = RegisterSlot(a);
  if (slot >= 0) {
    if (!onWorker) ++readCounts[slot];
    if (readHandlers[slot]) v = readHandlers[slot](a, v);
  }
  if (size == 4 && a == kGifStat && !onWorker) {
    worker.checkGuess(kGifStat, static_cast<uint32_t>(v));
  }
  return v;
}

void EeBus::Write(uint32_t address, uint64_t value, uint32_t size) {
  const uint32_t a = MaskKernelSegment(address);
  const Vif1WorkerLink& worker = TheVif1WorkerLink();
  const bool onWorker = worker.onWorkerThread();
  if (!onWorker && NeedsWriteJoin(a) && WorkerBusy()) worker.join("write", a);
  if ((a & ~0x3FFFu) == kVu1Data && !onWorker) worker.flushUnpacks();
  // These are the two 16 KB micro memories, unit 0 and unit 1; data memory writes bump nothing.
  if ((a >= 0x11000000 && a <= 0x11003FFF) || (a >= 0x11008000 && a <= 0x1100BFFF)) {
    BumpMicroMemoryGeneration(a <= 0x11007FFF ? 0 : 1);
  }
  // Comes before the storage lookup, so a watched write that then faults is still reported.
  if (!writeWatch.empty()) ReportWatchedWrite(a, value, size);

  uint8_t* p = Storage(a, size);
  if (p == nullptr) throw MemoryFault{a, true};
  // Tested after the lookup: an access running past the ROM's end faults, while one inside it is
  // dropped without count or handler.
  if (a >= kRomStart && a <= 0x1FFFFFFF) return;  // the boot ROM is read-only

  std::memcpy(p, &value, size);
  // One step per register: 8 bytes of 0x1111111122222222 at 0x10003000 give that register's
  // handler the whole value and the one at 0x10003004 the value 0x11111111.
  for (uint32_t k = 0; 4 * k < size; ++k) {
    const uint32_t r = (a & ~3u) + 4 * k;
    const int slot = RegisterSlot(r);
    if (slot < 0) continue;
    if (!onWorker) ++writeCounts[slot];
    if (writeHandlers[slot]) writeHandlers[slot](r, value >> (32 * k));
  }
}

void EeBus::WriteBlock(uint32_t address, const void* data, uint64_t length) {
  if (length == 0) return;
  const auto* bytes = static_cast<const uint8_t*>(data);
  const uint32_t a = MaskKernelSegment(address);
  const bool plainMemory = a < kRamBytes || (a >= kIopRamStart && a <= 0x1C1FFFFF) ||
                           (a >= kScratchpadStart && a <= 0x70003FFF);
  // Only the start address has been classified so far; Storage checks the end. The length test
  // keeps the cast below from cutting off high bits, and a watch list forces the slow path so that
  // Write can report.
  if (plainMemory && length < (uint64_t{1} << 32) && writeWatch.empty()) {
    if (uint8_t* p = Storage(a, static_cast<uint32_t>(length))) {
      std::memcpy(p, bytes, length);
      return;
    }
  }
  // A block that overruns its memory is stored up to the end before Write throws: 16 bytes at
  // 0x01FFFFF8 leave eight written. On device registers the handler runs once per byte.
  for (uint64_t i = 0; i < length; ++i) {
    Write(static_cast<uint32_t>(address + i), bytes[i], 1);
  }
}

std::map<uint32_t, uint64_t> EeBus::AccessCounts(bool writes) const {
  const auto& counts = writes ? writeCounts : readCounts;
  std::map<uint32_t, uint64_t> result;
  for (int i = 0; i < kRegisterSlots; ++i) {
    if (counts[i] != 0) result.emplace(SlotAddress(i), counts[i]);
  }
  return result;
}

void EeBus::ReportWatchedWrite(uint32_t a, uint64_t value, uint32_t size) const {
  for (const uint32_t watched : writeWatch) {
    // Matches any byte of the write, not just its first. The address is already masked, so a watch
    // entry in 0x80000000-0xBFFFFFFF never matches.
    if (watched < a || uint64_t{watched} >= uint64_t{a} + size) continue;
    const CallStack& stack = CurrentCallStack();
    const uint32_t innermost = stack.empty() ? 0 : stack.back();
    // Callers below the innermost, innermost first.
    char callers[128] = "";
    size_t used = 0;
    const size_t below = stack.empty() ? 0 : stack.size() - 1;
    for (size_t listed = 0; listed < below && listed < 10; ++listed) {
      const uint32_t caller = stack[below - 1 - listed];
      // Each entry takes 11 characters, so ten need 110 and fit the buffer with their terminator.
      const int wrote = std::snprintf(callers + used, sizeof callers - used, " < %08X", caller);
      if (wrote < 0 || used + static_cast<size_t>(wrote) >= sizeof callers) break;
      used += static_cast<size_t>(wrote);
    }
    std::fprintf(stderr, "[write] 0x%08X <- 0x%llX (%u bytes) in 0x%08X%s\n", a,
                 static_cast<unsigned long long>(value), size, innermost, callers);
  }
}

}  // namespace ps2host
