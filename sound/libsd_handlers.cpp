// The libsd exports: the IOP calling convention turned into calls of the host's libsd layer and
// reads and writes of its sound state. The sound behaviour itself is the layer's.
#include "sound/libsd_handlers.h"

#include <cmath>
#include <cstdint>

#include "iop/handler_arguments.h"
#include "iop/library_handlers.h"
#include "iop/vm.h"
#include "sound/libsd_layer.h"

namespace ps2host::iop {
namespace {

// Each handler in this file ends here: the answer goes to the guest in v0 and the call counts as
// finished, so signed results must be cast to their 32-bit pattern first.
Outcome Result(Context& context, uint32_t value) {
  context.gpr[kV0] = value;
  return Outcome::kDone;
}

// Reads the register directly, so n must stay within 0 to 3. A fifth argument is on the guest
// stack and goes through Argument(), as in LibsdVoiceTrans.
uint32_t A(const Context& context, int n) { return context.gpr[kA0 + n]; }

// Entries are 16 bits wide; whatever the guest left in the upper half of a0 is dropped.
uint16_t Entry(const Context& context) { return static_cast<uint16_t>(A(context, 0)); }

struct BatchRecord {
  uint16_t function = 0;
  uint16_t entry = 0;
  uint32_t value = 0;
};

// A record takes 8 bytes: function in the low half of the first word, entry in its high half,
// value in the second word. A first word of 0x15010002 gives function 2 and entry 0x1501, which is
// code 0x15 on core 1.
BatchRecord ReadBatchRecord(const Vm& vm, uint32_t batch, uint32_t i) {
  const uint32_t head = vm.ReadWord(batch + 8 * i);
  return {static_cast<uint16_t>(head & 0xFFFF), static_cast<uint16_t>(head >> 16),
          vm.ReadWord(batch + 8 * i + 4)};
}

// Stores the low byte first and ignores bits 16 and up, so a negative depth passed as uint32_t
// keeps its 16-bit pattern: -2 becomes the bytes FE FF.
void WriteHalf(Vm& vm, uint32_t address, uint32_t value) {
  vm.WriteByte(address, static_cast<uint8_t>(value));
  vm.WriteByte(address + 1, static_cast<uint8_t>(value >> 8));
}

// The last cast to int16_t extends the sign. The bytes FE FF read back as -2, not 65534.
int32_t ReadSignedHalf(const Vm& vm, uint32_t address) {
  const uint32_t low = vm.ReadByte(address);
  const uint32_t high = vm.ReadByte(address + 1);
  return static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
}

}  // namespace

Outcome LibsdInit(Vm&, Context& context) {
  SdInit();
  return Result(context, 0);
}

Outcome LibsdSetParam(Vm&, Context& context) {
  SdSetParam(Entry(context), static_cast<uint16_t>(A(context, 1)));
  return Result(context, 0);
}

Outcome LibsdGetParam(Vm&, Context& context) { return Result(context, SdGetParam(Entry(context))); }

Outcome LibsdSetSwitch(Vm&, Context& context) {
  SdSetSwitch(Entry(context), A(context, 1));
  return Result(context, 0);
}

Outcome LibsdGetSwitch(Vm&, Context& context) {
  return Result(context, SdGetSwitch(Entry(context)));
}

Outcome LibsdSetAddr(Vm&, Context& context) {
  SdSetAddr(Entry(context), A(context, 1));
  return Result(context, 0);
}

Outcome LibsdGetAddr(Vm&, Context& context) { return Result(context, SdGetAddr(Entry(context))); }

Outcome LibsdSetCoreAttr(Vm&, Context& context) {
  SdSetCoreAttr(Entry(context), static_cast<uint16_t>(A(context, 1)));
  return Result(context, 0);
}

Outcome LibsdGetCoreAttr(Vm&, Context& context) {
  return Result(context, SdGetCoreAttr(Entry(context)));
}

// a0 and a1 hold the centre note and its fine part, a2 and a3 the wanted note and its fine part.
// Only the wanted fine part is signed. Centre 60 and note 72 with no fine parts give 12 semitones,
// so 2 * 4096 = 8192.
Outcome LibsdNote2Pitch(Vm&, Context& context) {
  const double semitones =
      static_cast<double>(A(context, 2) & 0xFFFF) - static_cast<double>(A(context, 0) & 0xFFFF);
  const double fine = static_cast<double>(static_cast<int16_t>(A(context, 3) & 0xFFFF)) -
                      static_cast<double>(A(context, 1) & 0xFFFF);
  // A fine unit is 1/128 of a semitone, and 4096 is the pitch that plays a sample at its own rate.
  const double pitch = std::pow(2.0, (semitones + fine * 0.0078125) / 12.0) * 4096.0;
  // The limit is applied while the value is still a double, because a large note difference can
  // make pow overflow to infinity, which has no valid integer conversion. Two octaves up would be
  // 16384 and is held at 16383.
  return Result(context, static_cast<uint32_t>(static_cast<int32_t>(std::fmin(pitch, 16383.0))));
}

Outcome LibsdPitch2Note(Vm&, Context& context) {
  const uint32_t pitch = A(context, 2) & 0xFFFF;
  // Zero has to leave early: log2(0) is minus infinity and could not be converted to an integer
  // below.
  if (pitch == 0) return Result(context, 0);
  const double x = static_cast<double>(A(context, 0) & 0xFFFF) +
                   12.0 * std::log2(static_cast<double>(pitch) * 0.000244140625);
  // Rounding down, not toward zero, keeps the remainder in [0, 1) even for a negative note, so
  // fine stays within 0 to 127. Centre 60 with pitch 6144 gives x of about 67.02: note 67, fine 2,
  // answer 0x4302.
  const double note = std::floor(x);
  const int32_t fine = static_cast<int32_t>((x - note) * 128.0);
  const int32_t whole = static_cast<int32_t>(note);
  return Result(context,
                (static_cast<uint32_t>(whole) << 8) | (static_cast<uint32_t>(fine) & 0xFF));
}

// Runs the records in order and answers how many there were. With a results array, each record
// gets one word, and a set command stores 0 there. An unknown function throws out of
// SdBatchCommand after the earlier records have already taken effect.
Outcome LibsdProcBatch(Vm& vm, Context& context) {
  const uint32_t batch = A(context, 0);
  const uint32_t results = A(context, 1);
  const uint32_t count = A(context, 2);
  for (uint32_t i = 0; i < count; ++i) {
    const BatchRecord record = ReadBatchRecord(vm, batch, i);
    const uint32_t r = SdBatchCommand(record.function, record.entry, record.value);
    if (results != 0) vm.WriteWord(results + 4 * i, r);
  }
  return Result(context, count);
}

// Runs each record once for every voice bit set in a3 and packs the results without gaps. Two
// records with voices 0x5 make four calls: record 0 on voices 0 and 2, then record 1 on the same
// two; the answer is 4.
Outcome LibsdProcBatchEx(Vm& vm, Context& context) {
  const uint32_t batch = A(context, 0);
  const uint32_t results = A(context, 1);
  const uint32_t count = A(context, 2);
  const uint32_t voices = A(context, 3);
  uint32_t n = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const BatchRecord record = ReadBatchRecord(vm, batch, i);
    for (uint32_t k = 0; k < 24; ++k) {
      if ((voices & (1u << k)) == 0) continue;
      // The voice number is ORed into bits 1-5, so the record must leave these bits clear or the
      // two numbers merge. Entry 0x0201 with voice 3 becomes 0x0207.
      const uint16_t entry = static_cast<uint16_t>(record.entry | (k * 2));
      const uint32_t r = SdBatchCommand(record.function, entry, record.value);
      if (results != 0) vm.WriteWord(results + 4 * n, r);
      // Counts even when there is no results array, since n is also the return value.
      ++n;
    }
  }
  return Result(context, n);
}

Outcome LibsdVoiceTrans(Vm& vm, Context& context) {
  const uint32_t size = Argument(vm, context, 4);
  const uint16_t mode = static_cast<uint16_t>(A(context, 1));
  const uint32_t r = SdVoiceTrans(vm, A(context, 0), mode, A(context, 2), A(context, 3), size);
  // The copy is already complete when SdVoiceTrans returns, so the end can be queued at once. It
  // is queued even if nothing was copied; only mode bit 3 suppresses it.
  if ((A(context, 1) & 8) == 0) TheSoundState().pendingEnds.push_back(A(context, 0) & 1);
  return Result(context, r);
}

Outcome LibsdBlockTrans(Vm& vm, Context& context) {
  SdBlockTrans(vm, A(context, 0), static_cast<uint16_t>(A(context, 1)), A(context, 2),
               A(context, 3));
  return Result(context, 0);
}

Outcome LibsdBlockTransStatus(Vm&, Context& context) {
  return Result(context, SdBlockTransStatus(A(context, 0)));
}

Outcome LibsdSetTransCallback(Vm&, Context& context) {
  // Bound by reference, so the old address must be saved before the assignment below replaces it.
  uint32_t& callback = TheSoundState().transferCallback[A(context, 0) & 1];
  const uint32_t previous = callback;
  callback = A(context, 1);
  return Result(context, previous);
}

// One callback serves both cores, so a0 is the callback itself and not a channel.
Outcome LibsdSetIrqCallback(Vm&, Context& context) {
  SoundState& state = TheSoundState();
  const uint32_t previous = state.irqCallback;
  state.irqCallback = A(context, 0);
  return Result(context, previous);
}

// The record holds the mode at 4, two signed 16-bit depths at 8 and 10, the delay at 12 and the
// feedback at 16. The core comes from a0; the record's first word is not read.
Outcome LibsdSetEffectAttr(Vm& vm, Context& context) {
  const uint32_t record = A(context, 1);
  const int r = SdSetEffectAttr(A(context, 0), vm.ReadWord(record + 4),
                                ReadSignedHalf(vm, record + 8), ReadSignedHalf(vm, record + 10),
                                vm.ReadWord(record + 12), vm.ReadWord(record + 16));
  return Result(context, static_cast<uint32_t>(r));
}

// Fills the layout that LibsdSetEffectAttr reads, plus the core number (0 or 1) in the first word,
// so the guest buffer needs 20 bytes.
Outcome LibsdGetEffectAttr(Vm& vm, Context& context) {
  const uint32_t record = A(context, 1);
  SdEffectAttr effect;
  SdGetEffectAttr(A(context, 0), &effect);
  vm.WriteWord(record, effect.core);
  vm.WriteWord(record + 4, effect.mode);
  WriteHalf(vm, record + 8, static_cast<uint32_t>(effect.depthL));
  WriteHalf(vm, record + 10, static_cast<uint32_t>(effect.depthR));
  vm.WriteWord(record + 12, effect.delay);
  vm.WriteWord(record + 16, effect.feedback);
  return Result(context, 0);
}

// Replaces address and argument together but answers only the old address. A caller that wants to
// restore the old pair must fetch its argument with LibsdTransIntrArgument before this call.
Outcome LibsdSetTransIntrHandler(Vm&, Context& context) {
  GuestHandler& handler = TheSoundState().transferHandler[A(context, 0) & 1];
  const uint32_t previous = handler.address;
  handler = GuestHandler{A(context, 1), A(context, 2)};
  return Result(context, previous);
}

Outcome LibsdSetSpu2IntrHandler(Vm&, Context& context) {
  GuestHandler& handler = TheSoundState().spu2Handler;
  const uint32_t previous = handler.address;
  handler = GuestHandler{A(context, 0), A(context, 1)};
  return Result(context, previous);
}

Outcome LibsdTransIntrArgument(Vm&, Context& context) {
  return Result(context, TheSoundState().transferHandler[A(context, 0) & 1].argument);
}

Outcome LibsdSpu2IntrArgument(Vm&, Context& context) {
  return Result(context, TheSoundState().spu2Handler.argument);
}

Outcome LibsdStopTransfer(Vm&, Context& context) {
  SdStopBlockTrans(A(context, 0));
  return Result(context, 0);
}

// The numbers are the libsd export numbers the guest's imports refer to, so they must stay tied to
// their handlers. 19 and 25 are not registered here.
void AddLibsdHandlers(HandlerTable& table) {
  AddLibraryHandlers(table, "libsd",
                     {{4, LibsdInit},
                      {5, LibsdSetParam},
                      {6, LibsdGetParam},
                      {7, LibsdSetSwitch},
                      {8, LibsdGetSwitch},
                      {9, LibsdSetAddr},
                      {10, LibsdGetAddr},
                      {11, LibsdSetCoreAttr},
                      {12, LibsdGetCoreAttr},
                      {13, LibsdNote2Pitch},
                      {14, LibsdPitch2Note},
                      {15, LibsdProcBatch},
                      {16, LibsdProcBatchEx},
                      {17, LibsdVoiceTrans},
                      {18, LibsdBlockTrans},
                      {20, LibsdBlockTransStatus},
                      {21, LibsdSetTransCallback},
                      {22, LibsdSetIrqCallback},
                      {23, LibsdSetEffectAttr},
                      {24, LibsdGetEffectAttr},
                      {26, LibsdSetTransIntrHandler},
                      {27, LibsdSetSpu2IntrHandler},
                      {28, LibsdTransIntrArgument},
                      {29, LibsdSpu2IntrArgument},
                      {30, LibsdStopTransfer}});
}

}  // namespace ps2host::iop
