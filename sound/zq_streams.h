#pragma once

#include <cstdint>

namespace ks2::sound::zq {

// A raw 16-bit stereo stream read from the disc into a core's input, one per core.
struct DiscStream {
  uint32_t buffer = 0;  // IOP address, 0 = none
  uint32_t half = 0;
  uint32_t consumed = 0;
  uint32_t start_sector = 0;
  uint32_t sector = 0;
  uint32_t total = 0;
  uint32_t state = 0;
  uint32_t flags = 0;
  uint16_t volume_l = 0x7FFF;
  uint16_t volume_r = 0x7FFF;
};

inline constexpr uint32_t kStreamIdle = 0;
inline constexpr uint32_t kStreamHeaderRead = 17;
inline constexpr uint32_t kStreamPreloaded = 22;
inline constexpr uint32_t kStreamReady = 2;
inline constexpr uint32_t kStreamPlaying = 3;
inline constexpr uint32_t kStreamStopped = 4;
inline constexpr uint32_t kStreamEndedByRequest = 5;

inline constexpr uint32_t kStreamEndRequested = 0x1;
inline constexpr uint32_t kStreamVolumeChanged = 0x2;
inline constexpr uint32_t kStreamLoop = 0x80;
inline constexpr uint32_t kStreamDataEnded = 0x100;
inline constexpr uint32_t kStreamEndSeen = 0x8000;

DiscStream& Stream(unsigned core);
bool StreamsBusy();

void ResetStreams();
int32_t OpenStream(unsigned core, uint32_t sector, uint32_t size);
int32_t PollStreams();
int32_t PlayStream(unsigned core, uint32_t loop);
int32_t StopStream(unsigned core);
int32_t CloseStream(unsigned core);
void ResumeStream(unsigned core, bool withVolume);
void StreamHalfDone(unsigned core);
// Applies the stream's volume to its core's input.
void ApplyStreamVolume(unsigned core);

}  // namespace ks2::sound::zq
