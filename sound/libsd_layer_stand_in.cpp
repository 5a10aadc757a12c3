// Stand-in until the sound subsystem is built: the libsd layer keeps what it is asked (register
// values, addresses, attributes, handlers, transfers into a plain sound memory) so that the
// modules read back what they wrote, but there is no SPU2 model: no voice plays, no effect is
// made and no block transfer advances.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "guest/exceptions.h"
#include "iop/iop_memory.h"
#include "iop/vm.h"
#include "sound/libsd_layer.h"

namespace ps2host::iop {
namespace {

constexpr uint32_t kSoundMemoryBytes = 0x200000;
constexpr size_t kRecentCalls = 256;

// The static's initialiser runs on the first call, so the notice is printed once per process
// however many calls are recorded.
void SayOnce() {
  static const bool said = [] {
    std::fprintf(stderr,
                 "[sound] libsd layer: stand-in, calls are recorded; no SPU2 model, no sound\n");
    return true;
  }();
  (void)said;
}

// Each record goes to the back and the oldest drops off the front once there are more than 256, so
// the 257th call pushes out the first and the log stays bounded.
void Keep(std::string line) {
  SayOnce();
  SoundState& state = TheSoundState();
  state.recentCalls.push_back(std::move(line));
  if (state.recentCalls.size() > kRecentCalls) state.recentCalls.pop_front();
}

// The text is cut at 127 characters by the buffer. The arguments go to snprintf unchecked, so
// their types have to match the format; the result is a string of its own, which outlives the
// buffer.
template <typename... Args>
std::string Logged(const char* format, Args... args) {
  char line[128];
  std::snprintf(line, sizeof line, format, args...);
  if (TheSoundState().soundLog) std::fprintf(stderr, "[sound] %s\n", line);
  return line;
}

template <typename... Args>
void Record(const char* format, Args... args) {
  Keep(Logged(format, args...));
}

// The record of the calls that come from a known place in the sound modules names that place.
template <typename... Args>
void RecordWithCaller(const char* format, Args... args) {
  char caller[24];
  std::snprintf(caller, sizeof caller, " from 0x%08X", TheSoundState().callerAddress);
  Keep(Logged(format, args...) + caller);
}

SoundCore& Core(uint32_t entry) { return TheSoundState().cores[entry & 1]; }
uint32_t RegisterOf(uint32_t entry) { return (entry >> 8) & 0xFF; }
// Five bits can say 0 to 31 but a core has 24 voices, so 24 to 31 fold back onto 0 to 7. Entry
// 0x2033 gives 0x33 >> 1 = 25, hence voice 1, and its low bit picks core 1.
uint32_t Voice(uint32_t entry) {
  const uint32_t voice = (entry >> 1) & 0x1F;
  return voice >= 24 ? voice - 24 : voice;
}
// Bits 1 to 4 of the entry become an even bit position from 0 to 30, so the shifts that use it
// stay below 32. Entry 4 gives 2 * 2 = 4.
uint32_t AttributeBit(uint32_t entry) { return ((entry >> 1) & 0xF) * 2; }

}  // namespace

SoundState& TheSoundState() {
  static SoundState state;
  return state;
}

// Without a voice model there is no voice mix to switch on; the call is only recorded.
void SdInit() { Record("%s", "Init"); }

// Key and value are both cut to 16 bits. Any entry is stored, but SdGetParam answers 0 for those
// above 0x10FF and for those not written yet.
void SdSetParam(uint32_t entry, uint32_t value) {
  TheSoundState().parameters[entry & 0xFFFF] = static_cast<uint16_t>(value);
  Record("SetParam 0x%04X 0x%04X", entry & 0xFFFF, value & 0xFFFF);
}

uint32_t SdGetParam(uint32_t entry) {
  if ((entry & 0xFFFF) > 0x10FF) return 0;
  const SoundState& state = TheSoundState();
  const auto found = state.parameters.find(entry & 0xFFFF);
  return found == state.parameters.end() ? 0 : found->second;
}

// A write replaces the whole 24-bit mask instead of adding to it, so a caller that changes one
// voice must pass the bits of the others too.
void SdSetSwitch(uint32_t entry, uint32_t value) {
  TheSoundState().switches[entry & 0xFFFF] = value & 0xFFFFFF;
  Record("SetSwitch 0x%04X 0x%06X", entry & 0xFFFF, value & 0xFFFFFF);
}

uint32_t SdGetSwitch(uint32_t entry) {
  const SoundState& state = TheSoundState();
  const auto found = state.switches.find(entry & 0xFFFF);
  return found == state.switches.end() ? 0 : found->second;
}

void SdSetAddr(uint32_t entry, uint32_t value) {
  const uint32_t reg = RegisterOf(entry);
  // Addresses wrap within the 2 MB of sound memory: 0x200010 is kept as 0x10.
  const uint32_t address = value & 0x1FFFFF;
  // The high byte of the entry picks the register: 28 to 31 belong to the core, 32 to 34 to one
  // voice. Entry 0x2043 is register 32 of voice 1 on core 1. Other entries store nothing but are
  // still recorded, and SdGetAddr reads them as 0.
  if (reg >= 28 && reg <= 31) Core(entry).addressRegisters[reg - 28] = address;
  if (reg >= 32 && reg <= 34) Core(entry).voiceAddresses[Voice(entry)][reg - 32] = address;
  RecordWithCaller("SetAddr 0x%04X 0x%06X", entry & 0xFFFF, address);
}

uint32_t SdGetAddr(uint32_t entry) {
  const uint32_t reg = RegisterOf(entry);
  if (reg >= 28 && reg <= 31) return Core(entry).addressRegisters[reg - 28];
  if (reg >= 32 && reg <= 34) return Core(entry).voiceAddresses[Voice(entry)][reg - 32];
  return 0;
}

void SdSetCoreAttr(uint32_t entry, uint32_t value) {
  SoundCore& core = Core(entry);
  const bool on = (value & 0xFFFF) != 0;
  const uint32_t bit = 1u << AttributeBit(entry);
  core.attributes = on ? core.attributes | bit : core.attributes & ~bit;
  // Entries 4 and 5 (one per core) are also kept in a field of their own, which is what
  // SdGetCoreAttr returns for them. The comparison takes the full 16 bits, so 0x24 shares the
  // attribute bit of entry 4 but does not touch this field.
  if ((entry & 0xFFFE) == 4) core.attribute4 = on ? 1 : 0;
  RecordWithCaller("SetCoreAttr 0x%04X 0x%04X", entry & 0xFFFF, value & 0xFFFF);
}

uint32_t SdGetCoreAttr(uint32_t entry) {
  const SoundCore& core = Core(entry);
  if ((entry & 0xFFFE) == 4) return core.attribute4;
  return (core.attributes >> AttributeBit(entry)) & 1;
}

int SdSetEffectAttr(uint32_t core, uint32_t mode, int32_t depthLeft, int32_t depthRight,
                    uint32_t delay, uint32_t feedback) {
  TheSoundState().cores[core & 1].effect =
      EffectAttributes{mode, delay, feedback, depthLeft, depthRight};
  // Nothing is set up: there is no effect unit to fail.
  const int result = 0;
  Record("SetEffectAttr %u 0x%X %d %d %u %u = %d", core & 1, mode, depthLeft, depthRight, delay,
         feedback, result);
  return result;
}

int SdVoiceTrans(Vm& vm, uint32_t channel, uint32_t mode, uint32_t iopAddress,
                 uint32_t soundAddress, uint32_t size) {
  SoundState& state = TheSoundState();
  // The sound memory is allocated on the first transfer and filled with zeros, so reading a place
  // that was not written gives zeros.
  if (state.soundMemory.empty()) state.soundMemory.assign(kSoundMemoryBytes, 0);
  Record("VoiceTrans %u 0x%X 0x%08X 0x%06X %u", channel, mode, iopAddress, soundAddress, size);
  uint8_t* const iop = vm.RamRange(iopAddress, size);
  // Direction 0 copies into sound memory and 1 copies back out; 2 and 3 copy nothing.
  const uint32_t direction = mode & 3;
  if (iop != nullptr && direction < 2) {
    for (uint32_t i = 0; i < size; ++i) {
      // The sound address wraps byte by byte, so a transfer that starts at 0x1FFFFF puts its
      // second byte at 0.
      uint8_t& sound = state.soundMemory[(soundAddress + i) % kSoundMemoryBytes];
      if (direction == 0) {
        sound = iop[i];
      } else {
        iop[i] = sound;
      }
    }
  }
  // The result depends on the mode and size alone: with bit 3 set it is 0, otherwise the full
  // size, even if the IOP range was refused and nothing was copied.
  return (mode & 8) != 0 ? 0 : static_cast<int>(size);
}

void SdBlockTrans(Vm&, uint32_t channel, uint32_t mode, uint32_t iopAddress, uint32_t size) {
  SoundCore& core = TheSoundState().cores[channel & 1];
  Record("BlockTrans %u 0x%X 0x%08X %u", channel, mode, iopAddress, size);
  if ((mode & 3) == 2) {
    core.blockTransferActive = false;
    core.blockTransfer = BlockTransfer{};
    return;
  }
  // Kept, never played: the ring stays on its first half.
  core.blockTransferActive = true;
  core.blockTransfer = BlockTransfer{mode, iopAddress, size, 0};
}

// The half being played goes in bit 24 and the address where that half begins in the low 24 bits.
// A ring at 0x100000 of 0x2000 bytes reads 0x00100000 on its first half; the second would read
// 0x01101000.
uint32_t SdBlockTransStatus(uint32_t channel) {
  const BlockTransfer& transfer = TheSoundState().cores[channel & 1].blockTransfer;
  return (transfer.half << 24) |
         ((transfer.address + transfer.half * transfer.size / 2) & 0xFFFFFF);
}

// Setters answer 0 and getters answer the value read. An unknown function number throws instead of
// returning, so a batch cannot pass over it unnoticed.
int SdBatchCommand(uint16_t function, uint16_t entry, uint32_t value) {
  switch (function) {
    case 1:
      SdSetParam(entry, value);
      return 0;
    case 2:
      SdSetSwitch(entry, value);
      return 0;
    case 3:
      SdSetAddr(entry, value);
      return 0;
    case 4:
      SdSetCoreAttr(entry, value);
      return 0;
    case 17:
      return static_cast<int>(SdGetParam(entry));
    case 18:
      return static_cast<int>(SdGetSwitch(entry));
    case 19:
      return static_cast<int>(SdGetAddr(entry));
    case 20:
      return static_cast<int>(SdGetCoreAttr(entry));
    default:
      throw Unimplemented("IOP: sceSdProcBatch function " + std::to_string(function) + " (entry " +
                          std::to_string(entry) + ")");
  }
}

void DeliverSoundEvents(Vm& vm) {
  SoundState& state = TheSoundState();
  // The list is taken out before any handler runs, because guest code may queue another transfer
  // meanwhile; that one waits for the next delivery instead of changing the vector being walked.
  // The clear gives the moved-from vector a known empty state.
  const std::vector<uint32_t> ended = std::move(state.pendingTransfers);
  state.pendingTransfers.clear();
  for (const uint32_t number : ended) {
    const SoundCore& core = state.cores[number & 1];
    // A handler takes precedence over a callback, so a core with both set gets one call. The
    // handler receives the transfer number and its stored argument, the callback a plain 0.
    if (core.transferHandler != 0) {
      vm.CallFunction(core.transferHandler, {number, core.transferArgument});
    } else if (core.transferCallback != 0) {
      vm.CallFunction(core.transferCallback, {0});
    }
  }
}

}  // namespace ps2host::iop
