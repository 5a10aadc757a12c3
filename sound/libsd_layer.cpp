// The libsd operations over the SPU2 model and the sound state, with their trace lines.
#include "sound/libsd_layer.h"

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "guest/exceptions.h"
#include "guest/guest_clock.h"
#include "iop/iop_clock.h"
#include "iop/vm.h"

namespace ps2host::iop {
namespace {

Spu2& Model() { return TheSoundState().spu2; }
// Masking to bit 0 keeps the index at 0 or 1 whatever the entry holds.
Spu2Core& CoreOf(uint32_t entry) { return Model().cores[entry & 1]; }
uint32_t Code(uint32_t entry) { return (entry >> 8) & 0xFF; }
// The voice field can hold 0 to 31 but there are 24 voices, so larger numbers fold back: entry
// 0x0233 names 25, which becomes voice 1 of core 1. SdGetParam calls this before it looks at the
// code, so it must give a valid voice for core-wide entries too.
Spu2Voice& VoiceOf(uint32_t entry) {
  uint32_t v = (entry >> 1) & 0x1F;
  if (v >= 24) v -= 24;
  return CoreOf(entry).voices[v];
}

// Gates the trace lines of the get calls. It needs both the trace file and the variable, and is
// decided once, on the first call.
bool LogAll() {
  static const bool all = SdLogFile() != nullptr && std::getenv("PS2HOST_SD_LOG_ALL") != nullptr;
  return all;
}

// The field an address code names, or null.
uint32_t* AddressField(uint32_t entry) {
  Spu2Core& core = CoreOf(entry);
  switch (Code(entry)) {
    case 0x1C:
      return &core.esa;
    case 0x1D:
      return &core.eea;
    case 0x1E:
      return &core.tsa;
    case 0x1F:
      return &core.irqa;
    case 0x20:
      // From here the entry's voice bits matter; the four codes above belong to the core and
      // ignore them.
      return &VoiceOf(entry).ssa;
    case 0x21:
      return &VoiceOf(entry).lsax;
    case 0x22:
      return &VoiceOf(entry).nax;
    default:
      return nullptr;
  }
}

// Whether [address, address + size) lies in IOP memory.
uint8_t* IopBytes(Vm& vm, uint32_t address, uint32_t size) {
  // Bits 23 to 28 must be clear, but the top three are not tested, so 0x80012000 passes and is
  // reduced by the mask below. An empty range also gives null, which callers take as nothing to
  // copy.
  if (size == 0 || (address & 0x1F800000) != 0 || vm.ram == nullptr) return nullptr;
  // Compares against the room left instead of adding address and size, a sum that could wrap
  // around 32 bits.
  if (size > kSoundMemoryBytes - (address & kSoundAddressMask)) return nullptr;
  return vm.ram + (address & kSoundAddressMask);
}

// Tells which half of the transfer buffer is playing: by the model's read position when a buffer
// is attached, otherwise by the timer's own half.
uint32_t StreamHalf(const Spu2Core& core, const BlockTimer& timer) {
  if (core.inputData == nullptr) return timer.half;
  // A frame is 4 bytes, and only whole blocks of 256 frames count. A size of 0x900 is 576 frames,
  // rounded to 512, so the second half starts at position 256.
  const uint32_t frames = (core.inputSize / 4) & ~0xFFu;
  return frames != 0 && core.inputPos >= frames / 2 ? 1 : 0;
}

// Detaches the guest buffer and halts the timer but leaves the timer's address, size and half, so
// SdBlockTransStatus can still answer from them.
void StopCore(unsigned c) {
  SoundState& state = TheSoundState();
  state.block[c].active = false;
  Spu2Core& core = state.spu2.cores[c];
  core.inputData = nullptr;
  core.inputSize = 0;
  core.inputPos = 0;
  core.inputHash[0] = core.inputHash[1] = 0;
}

}  // namespace

// The XOR comes before the multiplication, as FNV-1a requires, and the product wraps modulo 2^32.
// An empty range gives the starting value 0x811C9DC5.
uint32_t Fnv1a32(const uint8_t* bytes, uint32_t size) {
  uint32_t hash = 0x811C9DC5u;
  for (uint32_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x01000193u;
  return hash;
}

std::FILE* OpenSdLog() {
  const char* const path = std::getenv("PS2HOST_SD_LOG");
  if (path == nullptr || *path == '\0') return nullptr;
  // Mode "w" empties an earlier trace. A failed open gives null, which turns tracing off just as
  // an unset variable does.
  return std::fopen(path, "w");
}

std::FILE* SdLogFile() {
  // Opened on first use and kept, even when the result is null. Log through this function: another
  // call of OpenSdLog would truncate the file again.
  static std::FILE* const file = OpenSdLog();
  return file;
}

void SdLog(const char* format, ...) {
  std::FILE* const file = SdLogFile();
  if (file == nullptr) return;
  // The guest clock counts nanoseconds; the line starts with microseconds.
  std::fprintf(file, "%llu ", static_cast<unsigned long long>(GuestClockNs() / 1000));
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(file, format, arguments);
  va_end(arguments);
  std::fputc('\n', file);
}

// Sets all 24 voice bits in switches 0x18 to 0x1B of both cores. It calls the model directly, so
// the trace shows only the Init line.
void SdInit() {
  SdLog("Init");
  for (uint16_t core = 0; core < 2; ++core) {
    for (uint16_t code = 0x18; code <= 0x1B; ++code) {
      Model().SetSwitch(static_cast<uint16_t>((code << 8) | core), 0xFFFFFF);
    }
  }
}

void SdSetParam(uint16_t entry, uint16_t value) {
  SdLog("SetParam 0x%04X 0x%04X", entry, value);
  Model().SetParam(entry, value);
}

// Codes 0 to 7 read the entry's voice and 8 to 16 its core; any other code answers 0.
uint32_t SdGetParam(uint16_t entry) {
  const Spu2Core& core = CoreOf(entry);
  const Spu2Voice& voice = VoiceOf(entry);
  uint32_t result = 0;
  switch (Code(entry)) {
    case 0:
      result = voice.volL;
      break;
    case 1:
      result = voice.volR;
      break;
    case 2:
      result = voice.pitch;
      break;
    case 3:
      result = voice.adsr1;
      break;
    case 4:
      result = voice.adsr2;
      break;
    case 5:
      result = static_cast<uint32_t>(voice.envx);
      break;
    case 6:
      // The current volumes are signed, so the mask keeps the sign from filling the upper half: -1
      // reads as 0xFFFF.
      result = static_cast<uint32_t>(voice.curVolL) & 0xFFFF;
      break;
    case 7:
      result = static_cast<uint32_t>(voice.curVolR) & 0xFFFF;
      break;
    case 8:
      result = core.mmix;
      break;
    case 9:
      result = core.mvolL;
      break;
    case 10:
      result = core.mvolR;
      break;
    case 11:
      result = core.evolL;
      break;
    case 12:
      result = core.evolR;
      break;
    case 13:
      result = core.avolL;
      break;
    case 14:
      result = core.avolR;
      break;
    case 15:
      result = core.bvolL;
      break;
    case 16:
      result = core.bvolR;
      break;
    default:
      break;
  }
  if (LogAll()) SdLog("GetParam 0x%04X 0x%04X", entry, result);
  return result;
}

void SdSetSwitch(uint16_t entry, uint32_t value) {
  SdLog("SetSwitch 0x%04X 0x%06X", entry, value);
  Model().SetSwitch(entry, value);
}

uint32_t SdGetSwitch(uint16_t entry) {
  const Spu2Core& core = CoreOf(entry);
  const uint32_t code = Code(entry);
  uint32_t result = 0;
  // This switch is answered from the core's endx and not from the stored switch words.
  if (code == 0x17) {
    result = core.endx;
  } else if (code >= 0x13 && code <= 0x22) {
    // The range test keeps the index within 0 to 15; codes outside it leave the result at 0.
    result = core.switches[code - 0x13];
  }
  if (LogAll()) SdLog("GetSwitch 0x%04X 0x%06X", entry, result);
  return result;
}

void SdSetAddr(uint16_t entry, uint32_t address) {
  SdLog("SetAddr 0x%04X 0x%06X", entry, address);
  // The mask keeps the stored address inside sound memory. A code without an address field is
  // traced but changes nothing.
  if (uint32_t* const field = AddressField(entry)) *field = address & kSoundAddressMask;
}

uint32_t SdGetAddr(uint16_t entry) {
  const uint32_t* const field = AddressField(entry);
  return field != nullptr ? *field : 0;
}

void SdSetCoreAttr(uint16_t entry, uint16_t value) {
  SdLog("SetCoreAttr 0x%04X 0x%04X", entry, value);
  Spu2Core& core = CoreOf(entry);
  // The attribute number, with the core bit removed, is itself the bit position: entries 4 and 5
  // both use bit 4, each in its own core's word.
  const uint32_t bit = 1u << (entry & 0x1E);
  core.attr = value != 0 ? core.attr | bit : core.attr & ~bit;
  // Attribute 4 also drives irqEnable, and SdGetCoreAttr reads that flag instead of the attribute
  // bit, so both must be updated here.
  if ((entry & 0xFFFE) == 4) core.irqEnable = value != 0;
}

uint32_t SdGetCoreAttr(uint16_t entry) {
  const Spu2Core& core = CoreOf(entry);
  if ((entry & 0xFFFE) == 4) return core.irqEnable ? 1 : 0;
  return (core.attr >> (entry & 0x1E)) & 1;
}

int SdSetEffectAttr(unsigned core, uint32_t mode, int32_t depthL, int32_t depthR, uint32_t delay,
                    uint32_t feedback) {
  // Runs before the trace line, because the line includes the result.
  const int result = Model().SetEffectAttr(core & 1, mode, depthL, depthR, delay, feedback);
  SdLog("SetEffectAttr %u 0x%X %d %d %u %u = %d", core & 1, mode, depthL, depthR, delay, feedback,
        result);
  return result;
}

void SdGetEffectAttr(unsigned core, SdEffectAttr* record) {
  const Spu2Core& c = Model().cores[core & 1];
  record->core = core & 1;
  record->mode = c.effectMode;
  record->depthL = static_cast<int32_t>(c.effectDepthL);
  record->depthR = static_cast<int32_t>(c.effectDepthR);
  record->delay = c.effectDelay;
  record->feedback = c.effectFeedback;
}

uint32_t SdVoiceTrans(Vm& vm, unsigned channel, uint16_t mode, uint32_t iopAddress,
                      uint32_t spuAddress, uint32_t size) {
  Spu2& model = Model();
  uint8_t* const iop = IopBytes(vm, iopAddress, size);
  if (iop != nullptr && (mode & 3) == 0) {
    // Each byte's address is masked, so a transfer that passes the end of sound memory continues
    // at its start. A single block copy would run off the end.
    for (uint32_t i = 0; i < size; ++i) model.ram[(spuAddress + i) & kSoundAddressMask] = iop[i];
    // Written ranges are stored as pairs, start then end, so both pushes must stay together. Both
    // are masked, so after a wrap the end can lie below the start.
    model.writtenRanges.push_back(spuAddress & kSoundAddressMask);
    model.writtenRanges.push_back((spuAddress + size) & kSoundAddressMask);
  } else if (iop != nullptr && (mode & 3) == 1) {
    for (uint32_t i = 0; i < size; ++i) iop[i] = model.ram[(spuAddress + i) & kSoundAddressMask];
  }
  if (SdLogFile() != nullptr) {
    // Taken after the copy, so for a read back it covers the bytes just delivered. It is 0 when
    // the IOP range was refused.
    const uint32_t hash = iop != nullptr ? Fnv1a32(iop, size) : 0;
    SdLog("VoiceTrans %u 0x%X spu=0x%X size=0x%X data=%08X iop=0x%X", channel & 1, mode, spuAddress,
          size, hash, iopAddress);
  }
  return (mode & 8) != 0 ? 0 : size;
}

int SdBlockTrans(Vm& vm, unsigned channel, uint16_t mode, uint32_t iopAddress, uint32_t size) {
  const unsigned c = channel & 1;
  SdLog("BlockTrans %u 0x%X size=0x%X iop=0x%X", c, mode, size, iopAddress);
  if ((mode & 3) == 2) {
    StopCore(c);
    return 0;
  }
  SoundState& state = TheSoundState();
  BlockTimer& timer = state.block[c];
  timer.active = true;
  if ((mode & 3) == 0 && iopAddress < kSoundMemoryBytes && size <= kSoundMemoryBytes - iopAddress) {
    Spu2Core& core = state.spu2.cores[c];
    // The model gets a pointer into guest memory, not a copy, so it sees what the guest later
    // writes there. Below 0x400 bytes there is not one whole block of 256 frames, so nothing is
    // attached and StreamHalf uses the timer.
    core.inputData = size >= 0x400 && vm.ram != nullptr ? vm.ram + iopAddress : nullptr;
    core.inputSize = size;
    core.inputPos = 0;
    core.inputHash[0] = core.inputHash[1] = 0;
  }
  timer.iopAddress = iopAddress;
  timer.size = size;
  timer.half = 0;
  // 192000 is the bytes per second of 48000 stereo 16-bit frames, and mode bit 4 halves the size.
  // Size 0x1000 with mode 0x10 gives 2048 bytes, or 10666 us. The cast comes first because the
  // product exceeds 32 bits from 4295 bytes on.
  timer.periodUs = static_cast<uint64_t>(size >> ((mode >> 4) & 1)) * 1000000 / 192000;
  timer.nextDueUs = NowUs() + timer.periodUs;
  return 0;
}

void SdStopBlockTrans(unsigned channel) {
  StopCore(channel & 1);
  // Goes further than a mode 2 stop: the timer's address and size are reset as well.
  TheSoundState().block[channel & 1] = BlockTimer{};
}

uint32_t SdBlockTransStatus(unsigned channel) {
  const unsigned c = channel & 1;
  const SoundState& state = TheSoundState();
  const BlockTimer& timer = state.block[c];
  const uint32_t half = StreamHalf(state.spu2.cores[c], timer);
  // Limited to 24 bits so that it cannot disturb the half placed in bit 24. Address 0x100000 with
  // size 0x2000 in the second half answers 0x01101000.
  const uint32_t address = (timer.iopAddress + (timer.size / 2) * half) & 0xFFFFFF;
  if (LogAll()) SdLog("BlockTransStatus %u half=%u iop=0x%X", c, half, address);
  return address | (half << 24);
}

// Each get function is its set function plus 16. The set calls answer 0, which the batch handlers
// store as that record's result.
uint32_t SdBatchCommand(uint32_t function, uint32_t entry, uint32_t value) {
  const uint16_t e = static_cast<uint16_t>(entry);
  switch (function) {
    case 1:
      SdSetParam(e, static_cast<uint16_t>(value));
      return 0;
    case 2:
      SdSetSwitch(e, value);
      return 0;
    case 3:
      SdSetAddr(e, value);
      return 0;
    case 4:
      SdSetCoreAttr(e, static_cast<uint16_t>(value));
      return 0;
    case 17:
      return SdGetParam(e);
    case 18:
      return SdGetSwitch(e);
    case 19:
      return SdGetAddr(e);
    case 20:
      return SdGetCoreAttr(e);
    default:
      throw Unimplemented("IOP: sceSdProcBatch function " + std::to_string(function));
  }
}

}  // namespace ps2host::iop
