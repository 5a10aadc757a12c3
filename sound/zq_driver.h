#pragma once

#include <cstdint>
#include <vector>

namespace ks2::sound::zq {

// The game's IOP sound driver answered on the host: its two RPC servers, their globals and the
// periodic tick. EE thread only; no locks.

inline constexpr uint32_t kZqiopsndServerId = 0x1010;
inline constexpr uint32_t kSdrServerId = 0x80000701;
inline constexpr uint64_t kTickPeriodNs = 4194671;
inline constexpr uint32_t kCommandBufferBytes = 0x400;
inline constexpr uint32_t kTransferBufferBytes = 0x4000;

struct DriverGlobals {
  uint32_t CommandBuffer = 0;
  uint32_t TransferBuffer = 0;
  uint32_t TickState = 0;  // 0 idle, 1 running, 2 halted until the next initialisation
  uint16_t MusicVolume = 0;
  uint16_t OutputMode = 0;
  bool SynthMono = false;
  int32_t SequenceRepeat[4] = {};
  uint8_t SequenceState[4] = {};
  int32_t LastSdrResult = 0;
  uint8_t DriverStatus[152] = {};
};

DriverGlobals& Globals();

// Chooses the mixer, runs the self-check when asked (and ends the process), registers the two
// servers, sets native sound mode and allocates the driver's buffers.
void Install();

std::vector<uint8_t> ZqiopsndServer(uint32_t procedure, const std::vector<uint8_t>& request);
std::vector<uint8_t> SdrServer(uint32_t procedure, const std::vector<uint8_t>& request);

void Tick();
void StartTicking();

// "KS2_SOUND_SPU2": unset, empty or exactly "0" keeps the host mixer.
bool SpuPathRequested(const char* value);

}  // namespace ks2::sound::zq
