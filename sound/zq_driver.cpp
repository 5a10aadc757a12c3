// The native sound driver's install, its two RPC servers and the periodic tick.
#include "sound/zq_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "diagnostics/process_end.h"
#include "iop/iop_clock.h"
#include "iop/sif_host_servers.h"
#include "iop/vm.h"
#include "iop_services/request_words.h"
#include "platform/process.h"
#include "sound/iop_sound.h"
#include "sound/libsd_layer.h"
#include "sound/sd_route.h"
#include "sound/sound_state.h"
#include "sound/zq_self_check.h"
#include "sound/zq_streams.h"
#include "sound/zq_synth.h"

namespace ks2::sound::zq {
namespace {

using ps2host::iop::RequestWord;

// With the 4-byte count in front, an upload spans at most 1024 bytes of the command buffer.
constexpr uint32_t kUploadLimit = 1020;

// Word k lies at byte 4 * k. The procedures take their arguments from word 1 on, except
// EffectSetUp, which reads its record from byte 0.
uint32_t Word(const std::vector<uint8_t>& request, unsigned k) {
  return RequestWord(request, size_t{k} * 4);
}
uint16_t Half(const std::vector<uint8_t>& request, unsigned k) {
  return static_cast<uint16_t>(Word(request, k));
}

// The write is dropped when IopBytes gives no memory for the address.
void Write8(uint32_t address, uint8_t value) {
  if (uint8_t* bytes = IopBytes(address, 1)) *bytes = value;
}
void Write32(uint32_t address, uint32_t value) {
  if (uint8_t* bytes = IopBytes(address, 4)) std::memcpy(bytes, &value, 4);
}

std::vector<uint8_t> Reply(int32_t result) {
  std::vector<uint8_t> reply(16, 0);
  std::memcpy(reply.data(), &result, 4);
  return reply;
}

void ClearTick() { ps2host::iop::SetSoundTick(0, nullptr); }

void StopBlock(unsigned core) { BlockTrans(core, 2, 0, 0); }

// Walks a sound bank at d from programs through splits and sample sets to samples and writes 0x3F
// into a byte of each record it reaches. The words at 36, 40 and 44 are chunk offsets from d, and
// 0xFFFFFFFF marks an empty entry.
void CentrePans(uint32_t d, uint32_t size) {
  const uint32_t prog = d + IopRead32(d + 36);
  const uint32_t sset = d + IopRead32(d + 40);
  const uint32_t smpl = d + IopRead32(d + 44);
  const uint32_t maximum = IopRead32(prog + 12);
  // maximum is the highest index, so it is included. size / 4 bounds the loop if that word is far
  // too large: a bank of 4096 bytes allows 1024 entries.
  for (uint32_t i = 0; i < size / 4 && i <= maximum; ++i) {
    const uint32_t offset = IopRead32(prog + 16 + 4 * i);
    if (offset == 0xFFFFFFFF) continue;
    const uint32_t p = prog + offset;
    const uint32_t splits = IopRead8(p + 4);
    if (splits == 0) continue;
    Write8(p + 7, 0x3F);
    Write8(p + 10, 0);
    const uint32_t block = p + IopRead32(p);
    for (uint32_t k = 0; k < splits; ++k) {
      const uint32_t split = block + 20 * k;
      Write8(split + 17, 0x3F);
      const uint32_t setOffset = BankChunkOffset(sset, IopRead16(split));
      if (setOffset == 0xFFFFFFFF) continue;
      const uint32_t set = sset + setOffset;
      const uint32_t count = IopRead8(set + 3);
      for (uint32_t n = 0; n < count; ++n) {
        const uint32_t sampleOffset = BankChunkOffset(smpl, IopRead16(set + 4 + 2 * n));
        if (sampleOffset != 0xFFFFFFFF) Write8(smpl + sampleOffset + 13, 0x3F);
      }
    }
  }
}

// Hands MIDI packets from the command buffer to the port queues. The buffer starts with a byte
// count; each packet is 0xFF, a port from 0 to 15, a length and the data. FF 02 03 90 3C 64 queues
// three bytes on port 2 and moves on by 6.
void UploadMidi() {
  DriverGlobals& g = Globals();
  const uint32_t base = g.CommandBuffer;
  if (base != 0) {
    const uint32_t count = std::min(IopRead32(base), kUploadLimit);
    uint32_t at = base + 4;
    const uint32_t end = base + 4 + count;
    while (at < end) {
      const uint8_t* head = IopBytes(at, 3);
      if (head == nullptr || head[0] != 0xFF || head[1] > 15) break;
      const unsigned port = head[1];
      const uint32_t length = head[2];
      const uint8_t* data = IopBytes(at + 3, length);
      // A packet is queued whole or not at all. The first one that does not fit ends the upload,
      // and the rest is dropped when the count is cleared.
      if (data == nullptr || PortQueueFree(port) < length) break;
      AppendPortQueue(port, data, length);
      at += length + 3;
    }
    // Clearing the count marks the upload as consumed, so a second call does not queue it again.
    Write32(base, 0);
  }
  // TickState is 0 after Initialise, 1 while ticking and 2 after procedure 0x20. Only 0 starts the
  // tick, so once stopped it stays off until Initialise runs again.
  if (g.TickState == 0) {
    g.TickState = 1;
    StartTicking();
  }
}

// Restarts a playing stream's block transfer over its whole buffer.
void RestartStreamTransfer(unsigned core) {
  const DiscStream& s = Stream(core);
  if (s.state == kStreamPlaying) BlockTrans(core, 16, s.buffer, s.half * 2);
}

// Both cores are set to volume 0 and their block transfers ended before the effect changes;
// volumes and playing streams are brought back afterwards. A request shorter than 24 bytes leaves
// the remaining fields at 0.
void EffectSetUp(const std::vector<uint8_t>& request) {
  uint8_t record[24] = {};
  std::memcpy(record, request.data(), std::min<size_t>(request.size(), sizeof record));
  uint32_t core, mode, delay, feedback;
  int16_t depthL, depthR;
  uint16_t volumeL, volumeR;
  std::memcpy(&core, record, 4);
  std::memcpy(&mode, record + 4, 4);
  std::memcpy(&depthL, record + 8, 2);
  std::memcpy(&depthR, record + 10, 2);
  std::memcpy(&delay, record + 12, 4);
  std::memcpy(&feedback, record + 16, 4);
  std::memcpy(&volumeL, record + 20, 2);
  std::memcpy(&volumeR, record + 22, 2);
  SetMasterVolume(1, 0, 0);
  StopBlock(1);
  SetMasterVolume(0, 0, 0);
  StopBlock(0);
  uint32_t type = mode & 0xF;
  // The low four bits can hold up to 15; 11 to 15 are treated as type 0, which also turns the
  // effect off below.
  if (type > 10) type = 0;
  SetEffectAttr(core, (mode & 0x100) | type, depthL, depthR, delay, feedback);
  EnableEffect(core, type != 0);
  SetEffectVolume(core, volumeL, volumeR);
  const DriverGlobals& g = Globals();
  // Core 1 follows MusicVolume while core 0 goes back to a fixed level, the same pairing as in
  // Resume and procedure 0x30.
  SetMasterVolume(1, g.MusicVolume, g.MusicVolume);
  RestartStreamTransfer(1);
  SetMasterVolume(0, 0x3FFF, 0x3FFF);
  RestartStreamTransfer(0);
}

void Initialise() {
  DriverGlobals& g = Globals();
  InitVoices();
  if (UsingSpu2()) ps2host::iop::SdSetAddr(0x1D01, 0x1FFFFF);
  SetCoreMix(1, 0xFCF);
  for (unsigned core = 0; core < 2; ++core) {
    SetEffectVolume(core, 0, 0);
    SetInputVolume(core, 0, 0);
  }
  g.MusicVolume = 0x3FFF;
  for (unsigned p = 0; p < kSequencePlayers; ++p) {
    g.SequenceRepeat[p] = -1;
    g.SequenceState[p] = 0;
  }
  ResetSequencers();
  g.OutputMode = 1;
  ResetSynth();
  g.SynthMono = false;
  for (unsigned port = kSynthPorts; port-- > 0;) {
    Port(port).volume = 0x20F;
    ResetPortChannels(port);
  }
  ResetStreams();
  // Leaves the tick off but startable: the first MIDI upload or Resume sets it going.
  g.TickState = 0;
  ClearTick();
}

void Pause() {
  for (unsigned core = 2; core-- > 0;) {
    SetMasterVolume(core, 0xFFFF, 0xFFFF);
    StopBlock(core);
    SetInputVolume(core, 0, 0);
  }
  for (unsigned p = kSequencePlayers; p-- > 0;) {
    // The low nibble is not written here, because Resume picks the players to restart by the same
    // test for 2.
    if ((Globals().SequenceState[p] & 0xF) == 2) SetSequenceActive(p, false);
  }
}

void Resume() {
  DriverGlobals& g = Globals();
  for (unsigned p = kSequencePlayers; p-- > 0;) {
    if ((g.SequenceState[p] & 0xF) == 2) SetSequenceActive(p, true);
  }
  if (g.TickState == 0) {
    g.TickState = 1;
    StartTicking();
    // Runs the first step at once instead of waiting one tick period.
    Tick();
  }
  ResumeStream(1, true);
  SetMasterVolume(1, g.MusicVolume, g.MusicVolume);
  ResumeStream(0, true);
  SetMasterVolume(0, 0x3FFF, 0x3FFF);
}

// The low nibble is 1 for a stopped player, 2 for a playing one and 3 for one halted in place. The
// high nibble, with the mono bit 0x10, is kept.
void SetNibble(unsigned player, uint8_t nibble) {
  uint8_t& state = Globals().SequenceState[player];
  state = static_cast<uint8_t>((state & 0xF0) | nibble);
}

bool Rewind(unsigned player) { return SelectSong(player, 0) >= 0 && SeekSequence(player, 0) >= 0; }

// The caller lets through only 0x2000 to 0x2070 without 0x2020. A new number in that range needs
// its own case, or it lands in the default and registers a bank.
int32_t SequenceProcedure(uint32_t procedure, const std::vector<uint8_t>& request) {
  DriverGlobals& g = Globals();
  const uint32_t player = Word(request, 1);
  if (procedure == 0x2010) {
    // Nibbles 2 and 3 count as busy, so a halted player still reports 1; the mask leaves out the
    // mono bit.
    return player > 3 ? 0 : (g.SequenceState[player] & 0x0E) != 0 ? 1 : 0;
  }
  if (player > 3) return 1;
  switch (procedure) {
    case 0x2000:
      EmptyPortQueue(player);
      if (RegisterSequence(player, Word(request, 2)) < 0 || !Rewind(player)) return 1;
      g.SequenceState[player] = g.OutputMode == 0 ? 0x11 : 0x01;
      return 0;
    case 0x2030:
      g.SequenceRepeat[player] = static_cast<int32_t>(Word(request, 2));
      // A player that is running or has ended starts again from the beginning; with neither flag
      // set it goes on from where it stands.
      if ((SequenceFlags(player) & (kSequencePlaying | kSequenceEnded)) != 0) {
        SetSequenceActive(player, false);
        if (!Rewind(player)) return 1;
      }
      ResetPortChannels(player);
      SetNibble(player, 2);
      return SetSequenceActive(player, true);
    case 0x2040: {
      const int32_t r = SetSequenceActive(player, false);
      if (!Rewind(player)) return 1;
      SetNibble(player, 1);
      return r;
    }
    case 0x2050:
      SetNibble(player, 3);
      return SetSequenceActive(player, false);
    case 0x2060:
      SetNibble(player, 2);
      return SetSequenceActive(player, true);
    default: {  // 0x2070
      const int32_t r = RegisterBank(player, Word(request, 2), Word(request, 3), Word(request, 4));
      // Word 5 ends at byte 24, so a shorter request has no stereo flag and is taken as mono.
      const bool stereo = request.size() >= 24 && Word(request, 5) != 0;
      uint8_t& state = g.SequenceState[player];
      state = static_cast<uint8_t>(stereo ? state & ~0x10 : state | 0x10);
      return r;
    }
  }
}

int32_t StreamProcedure(uint32_t procedure, uint32_t full, const std::vector<uint8_t>& request) {
  const unsigned core = Word(request, 1) & 1;
  switch (procedure) {
    case 0x3020:
      return PlayStream(Word(request, 1), Word(request, 2));
    case 0x3030:
      return CloseStream(Word(request, 1));
    case 0x3050:
      return StopStream(Word(request, 1));
    case 0x3060:
      // Sets a request flag on a playing stream and returns; the stream is not stopped in this
      // call.
      if (Stream(core).state != kStreamPlaying) return -1;
      Stream(core).flags |= kStreamEndRequested;
      return 0;
    case 0x3070: {
      DiscStream& s = Stream(core);
      s.volume_l = Half(request, 2);
      s.volume_r = Half(request, 3);
      // The volumes are stored in any state, but the change is flagged only for a playing stream.
      if (s.state == kStreamPlaying) s.flags |= kStreamVolumeChanged;
      return 0;
    }
    case 0x3080:
      // The core comes from the lowest bit of the procedure number, which the switch ignores:
      // 0x3080 means core 0 and 0x3081 core 1.
      SetCoreMix(full & 1, Word(request, 1) == 1 ? 0xFFF : 0xFCF);
      return 0;
    case 0x3090: {
      const uint32_t state = Stream(core).state & 0xF;
      return state == 1 || state == 2 || state == 3 || state == 5 || state == 6 ? 1 : 0;
    }
    case 0x30B0:
      return PollStreams();
    default:  // 0x30C0
      return OpenStream(Word(request, 1), Word(request, 2), Word(request, 3));
  }
}

}  // namespace

DriverGlobals& Globals() {
  static DriverGlobals globals;
  return globals;
}

// Null, an empty value and exactly "0" mean no; other text, even "00" or "no", means yes.
bool SpuPathRequested(const char* value) {
  return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

void Install() {
  std::string value;
  const bool set = ps2host::platform::GetEnvironment("KS2_SOUND_SPU2", &value);
  SelectMixer(SpuPathRequested(set ? value.c_str() : nullptr));
  if (ps2host::platform::GetEnvironment("KS2_SOUND_SELFCHECK", &value)) {
    // The mixer is already chosen, so the check runs with it. The process then ends with 0 or 1
    // before a server is registered.
    const bool ok = SelfCheck();
    std::fprintf(stderr, "[sound] self-check: %s\n", ok ? "ok" : "FAILED");
    ps2host::EndProcessNow(ok ? 0 : 1);
  }
  ps2host::iop::RegisterHostServer(kZqiopsndServerId, ZqiopsndServer);
  ps2host::iop::RegisterHostServer(kSdrServerId, SdrServer);
  ps2host::iop::TheSoundState().native = true;
  DriverGlobals& g = Globals();
  // Allocated once, so installing again keeps the address that procedure 0x10 has given to its
  // caller.
  if (g.CommandBuffer == 0) {
    ps2host::iop::Vm& vm = ps2host::iop::TheVm();
    g.CommandBuffer = vm.Allocate(kCommandBufferBytes);
    g.TransferBuffer = vm.Allocate(kTransferBufferBytes);
  }
}

std::vector<uint8_t> ZqiopsndServer(uint32_t full, const std::vector<uint8_t>& request) {
  // Brings the sound up to the present before the request changes its settings.
  ps2host::iop::AdvanceNative(ps2host::iop::NowUs());
  DriverGlobals& g = Globals();
  // Drops the low four bits but keeps those above bit 15, so 0x40070 and 0x81020 stay distinct
  // from 0x70 and 0x1020.
  const uint32_t procedure = full & 0xFFFF0;
  if (procedure >= 0x2000 && procedure <= 0x2070 && procedure != 0x2020) {
    return Reply(SequenceProcedure(procedure, request));
  }
  if (procedure >= 0x3020 && procedure <= 0x30C0 && procedure != 0x3040 && procedure != 0x30A0) {
    return Reply(StreamProcedure(procedure, full, request));
  }
  switch (procedure) {
    case 0x10:
      Initialise();
      return Reply(g.CommandBuffer == 0 ? -1 : static_cast<int32_t>(g.CommandBuffer));
    case 0x20:
      g.TickState = 2;
      ClearTick();
      return Reply(0);
    case 0x30: {
      const uint16_t volume = Half(request, 1);
      g.MusicVolume = volume;
      SetMasterVolume(0, 0x3FFF, 0x3FFF);
      SetMasterVolume(1, volume, volume);
      return Reply(0);
    }
    case 0x40:
      Resume();
      return Reply(0);
    case 0x50:
      Pause();
      return Reply(0);
    case 0x80:
      return Reply(1);
    case 0x90:
      return Reply(
          static_cast<int32_t>(VoiceTrans(Half(request, 1), Half(request, 2), Word(request, 3),
                                          Word(request, 4), Word(request, 5))));
    case 0xA0:
      return Reply(static_cast<int32_t>(g.TransferBuffer));
    case 0xB0: {
      // The cap keeps the read inside the transfer buffer. The reply is 0 even when no copy was
      // made.
      const uint32_t size = std::min(Word(request, 2), kTransferBufferBytes);
      const uint8_t* from = g.TransferBuffer == 0 ? nullptr : IopBytes(g.TransferBuffer, size);
      uint8_t* to = IopBytes(Word(request, 1), size);
      if (from != nullptr && to != nullptr) std::memmove(to, from, size);
      return Reply(0);
    }
    case 0xC0:
      g.OutputMode = Half(request, 1);
      g.SynthMono = g.OutputMode != 1;
      return Reply(0);
    case 0xD0:
      SetParam(Half(request, 1), Half(request, 2));
      return Reply(0);
    case 0xE0:
      return Reply(
          BlockTrans(Half(request, 1), Half(request, 2), Word(request, 3), Word(request, 4)));
    case 0xF0:
      return Reply(static_cast<int32_t>(BlockTransStatus(Half(request, 1))));
    case 0x100:
      SetCoreAttr(Half(request, 1), Half(request, 2));
      return Reply(0);
    case 0x1000: {
      const uint32_t size = Word(request, 4);
      const uint32_t moved =
          VoiceTrans(Half(request, 1), 0, Word(request, 2), Word(request, 3), size);
      return Reply(moved == size ? 0 : -1);
    }
    case 0x1010:
      return Reply(
          RegisterBank(Word(request, 1), Word(request, 2), Word(request, 3), Word(request, 4)));
    case 0x1030: {
      const uint32_t port = Word(request, 1);
      if (port > 15) return Reply(-1);
      SilencePort(port);
      return Reply(0);
    }
    case 0x1040:
    case 0x1050: {
      const uint32_t port = Word(request, 1);
      if (port <= 15) {
        const uint8_t value = static_cast<uint8_t>(Word(request, 2));
        (procedure == 0x1040 ? Port(port).priority : Port(port).voice_limit) = value;
      }
      return Reply(0);
    }
    case 0x1060: {
      const uint32_t port = Word(request, 1);
      if (port > 15) return Reply(-1);
      const uint32_t volume = Word(request, 2);
      // Zero stays zero; other values are doubled with the low four bits set, so 0x100 gives
      // 0x20F, the value Initialise sets, and 0x7FFF gives 0xFFFF.
      Port(port).volume = (volume & 0xFFFF) == 0 ? 0 : static_cast<uint16_t>((volume * 2) | 0xF);
      return Reply(0);
    }
    case 0x1070: {
      const uint32_t destination = Word(request, 1);
      const uint32_t size = Word(request, 3);
      uint8_t* to = IopBytes(destination, size);
      const uint8_t* from = IopBytes(Word(request, 2), size);
      if (to != nullptr && from != nullptr) std::memmove(to, from, size);
      // Works on the copy, so it has to follow the move.
      CentrePans(destination, size);
      return Reply(0);
    }
    case 0x1080:
      UploadMidi();
      return Reply(0);
    case 0x40070:
      EffectSetUp(request);
      return Reply(0);
    case 0x81020: {
      std::vector<uint8_t> reply(160, 0);
      std::memcpy(reply.data(), g.DriverStatus, sizeof g.DriverStatus);
      reply[152] = 2;
      return reply;
    }
    default:
      std::fprintf(stderr, "[sound] ZQIOPSND: procedure 0x%X not handled\n", full);
      return Reply(-1);
  }
}

std::vector<uint8_t> SdrServer(uint32_t full, const std::vector<uint8_t>& request) {
  ps2host::iop::AdvanceNative(ps2host::iop::NowUs());
  DriverGlobals& g = Globals();
  switch (full & 0xFFF0) {
    case 0x8010:
      SetParam(Half(request, 1), Half(request, 2));
      break;
    case 0x80E0:
      g.LastSdrResult =
          BlockTrans(Half(request, 1), Half(request, 2), Word(request, 3), Word(request, 4));
      break;
    case 0x8100:
      g.LastSdrResult = static_cast<int32_t>(BlockTransStatus(Half(request, 1)));
      break;
    default:
      std::fprintf(stderr, "[sound] sdr: procedure 0x%X not handled\n", full);
      break;
  }
  // Procedure 0x8010 and unknown ones do not set a result, so they answer with that of the latest
  // transfer or status call.
  return Reply(g.LastSdrResult);
}

void Tick() {
  DriverGlobals& g = Globals();
  SequencerStep();
  SynthStep();
  // Handles the sequences that have ended. A repeat count of 3 restarts twice, falling to 2 and
  // then 1, and stops at the third end; 0 restarts without limit. After a stop the count is -1,
  // which restarts nothing and just turns a playing nibble into 1.
  for (unsigned p = kSequencePlayers; p-- > 0;) {
    if ((SequenceFlags(p) & kSequenceEnded) == 0) continue;
    int32_t& repeat = g.SequenceRepeat[p];
    if (repeat == 1) {
      SetSequenceActive(p, false);
      SetNibble(p, 1);
      repeat = -1;
    } else if (repeat == -1) {
      if ((g.SequenceState[p] & 0xF) == 2) SetNibble(p, 1);
    } else {
      SelectSong(p, 0);
      SeekSequence(p, 0);
      SetSequenceActive(p, true);
      if (repeat >= 2) --repeat;
    }
  }
}

// Callers set TickState to 1 first, which keeps them from starting the tick twice.
void StartTicking() {
  ps2host::iop::SetSoundTick(kTickPeriodNs, [](uint64_t) { Tick(); });
}

}  // namespace ks2::sound::zq
