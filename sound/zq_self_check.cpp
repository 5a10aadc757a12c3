// The sound driver's self-check: the disc-stream machinery end to end over a 50-sector disc held
// in memory. No time passes, so every transfer status reports the first half as playing.
#include "sound/zq_self_check.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "disc/disc_image.h"
#include "sound/sd_route.h"
#include "sound/zq_streams.h"

namespace ks2::sound::zq {
namespace {

constexpr uint32_t kSectors = 50;
// 48 full sectors plus 1024 bytes: 48 * 2048 + 1024 = 99328, so the data fills sectors 1 to 48 and
// half of sector 49.
constexpr uint32_t kTotal = 99328;
constexpr uint32_t kBuffer = 0x10000;

std::vector<uint8_t> CheckDisc() {
  std::vector<uint8_t> disc(kSectors * 2048, 0);
  std::memcpy(disc.data(), "SShd", 4);
  const uint32_t total = kTotal;
  std::memcpy(disc.data() + 36, &total, 4);
  // Each data sector is filled with its own number, so one byte read back from the buffer tells
  // which sector landed there.
  for (uint32_t i = 1; i < kSectors; ++i) {
    std::memset(disc.data() + i * 2048, static_cast<int>(i), 2048);
  }
  return disc;
}

uint8_t ByteAt(uint32_t address) {
  const uint8_t* p = IopBytes(address, 1);
  // 0xEE matches no sector number (1 to 49) and no zero padding, so an address outside IOP RAM
  // fails every comparison.
  return p == nullptr ? 0xEE : *p;
}

bool CheckStreamOpen() {
  if (OpenStream(1, 0, kBuffer) != 0 || OpenStream(1, 0, kBuffer) != -1) return false;
  // The polls in turn read the header and preload, mark the stream ready, find nothing left to do,
  // and report idle.
  for (int expected : {0, 0, 0, 1}) {
    if (PollStreams() != expected) return false;
  }
  const DiscStream& s = Stream(1);
  return s.state == kStreamReady && s.total == kTotal && s.sector == 33 && ByteAt(s.buffer) == 1 &&
         ByteAt(s.buffer + 0xFFFF) == 0x20;
}

void Start(bool loop) {
  DiscStream& s = Stream(1);
  if (s.state != kStreamReady && s.state != kStreamEndedByRequest) return;
  BlockTrans(1, 16, s.buffer, s.half * 2);
  ApplyStreamVolume(1);
  s.state = kStreamPlaying;
  if (loop) s.flags |= kStreamLoop;
}

bool Run() {
  DiscStream& s = Stream(1);
  if (!CheckStreamOpen()) return false;
  Start(false);
  StreamHalfDone(1);
  // The preload counted 0x10000 bytes and this refill adds 0x8000; the sector moves from 33 to 49.
  if (s.consumed != 0x18000 || s.sector != 49) return false;
  StreamHalfDone(1);
  const uint32_t half = s.buffer + s.half;
  // Only 99328 - 0x18000 = 1024 bytes remained, so the half holds that much of sector 49 (0x31)
  // and zeros after it.
  if ((s.flags & kStreamDataEnded) == 0 || ByteAt(half) != 0x31 || ByteAt(half + 1023) != 0x31 ||
      ByteAt(half + 1024) != 0 || ByteAt(half + 0x7FFF) != 0) {
    return false;
  }
  StreamHalfDone(1);
  if (s.state != kStreamPlaying) return false;
  StreamHalfDone(1);
  if (s.state != kStreamStopped) return false;
  CloseStream(1);

  if (PollStreams() != 1 || !CheckStreamOpen()) return false;
  Start(true);
  StreamHalfDone(1);
  StreamHalfDone(1);
  // The second refill reaches the end of the data, but with the loop flag it rewinds to sector 1
  // instead of marking the end.
  if (s.consumed != 0 || s.sector != 1 || (s.flags & kStreamDataEnded) != 0 ||
      s.state != kStreamPlaying) {
    return false;
  }
  s.volume_l = s.volume_r = 0x1000;
  s.flags |= kStreamVolumeChanged;
  StreamHalfDone(1);
  if ((s.flags & kStreamVolumeChanged) != 0 || s.consumed != 0x8000 || s.sector != 17) {
    return false;
  }
  StopStream(1);
  CloseStream(1);
  return true;
}

}  // namespace

bool SelfCheck() {
  ps2host::DiscImage::Instance().OpenMemory(CheckDisc());
  ResetStreams();
  const bool ok = Run();
  // Resetting again frees a buffer that a failed run left allocated.
  ResetStreams();
  ps2host::DiscImage::Instance().Close();
  return ok;
}

}  // namespace ks2::sound::zq
