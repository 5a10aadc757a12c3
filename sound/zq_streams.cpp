// Disc streams: a buffer in IOP RAM played by a core's block transfer as a two-half ring, each
// finished half refilled from the disc image by the transfer-half callback.
#include "sound/zq_streams.h"

#include <cstring>
#include <string>

#include "disc/disc_image.h"
#include "guest/notes.h"
#include "iop/vm.h"
#include "sound/sd_route.h"

namespace ks2::sound::zq {
namespace {

constexpr uint32_t kSector = 2048;

DiscStream streams[2];
bool busy = false;

uint32_t Size(const DiscStream& s) { return s.half * 2; }

// Reads count sectors into IOP RAM; zero-filled when the disc read fails, skipped when the range
// leaves IOP RAM.
void ReadSectors(uint32_t sector, uint32_t count, uint32_t address) {
  if (count == 0) return;
  uint8_t* const out = IopBytes(address, count * kSector);
  if (out == nullptr) return;
  if (!ps2host::DiscImage::Instance().ReadSectors(sector, count, out)) {
    std::memset(out, 0, count * kSector);
  }
}

void Silence(unsigned core) {
  BlockTrans(core, 2, 0, 0);
  SetInputVolume(core, 0, 0);
}

}  // namespace

DiscStream& Stream(unsigned core) { return streams[core & 1]; }
bool StreamsBusy() { return busy; }

void ApplyStreamVolume(unsigned core) {
  const DiscStream& s = Stream(core);
  SetInputVolume(core, s.volume_l, s.volume_r);
}

void ResetStreams() {
  for (DiscStream& s : streams) {
    // The buffer must be freed before the assignment below wipes its address; 0 means none is
    // held.
    if (s.buffer != 0) ps2host::iop::TheVm().Free(s.buffer);
    s = DiscStream{};
  }
  busy = false;
}

int32_t OpenStream(unsigned core, uint32_t sector, uint32_t size) {
  DiscStream& s = Stream(core);
  // A multiple of 4096 makes each half a whole number of 2048-byte sectors, which the refill
  // arithmetic relies on.
  if (s.state != kStreamIdle || size == 0 || size % 4096 != 0) return -1;
  const uint32_t buffer = ps2host::iop::TheVm().Allocate(size);
  if (buffer == 0) return -1;
  s.buffer = buffer;
  s.half = size / 2;
  s.start_sector = sector;
  s.sector = sector;
  // Only the header sector is read here; PollStreams takes the length from it and then loads audio
  // over it.
  ReadSectors(sector, 1, buffer);
  s.state = kStreamHeaderRead;
  s.flags = 0;
  s.consumed = 0;
  SetHalfCallback(core, [](unsigned c) { StreamHalfDone(c); });
  busy = true;
  return 0;
}

// Returns 1 once nothing is pending, else 0. Each call moves a stream one state on, and busy drops
// only on a call that found no stream to advance, so one more 0 follows the step to ready.
int32_t PollStreams() {
  if (!busy) return 1;
  bool working = false;
  for (DiscStream& s : streams) {
    if (s.state == kStreamHeaderRead) {
      working = true;
      const uint8_t* header = IopBytes(s.buffer + 36, 4);
      uint32_t total = 0;
      // The length must be copied out before the preload below overwrites the header in the same
      // buffer.
      if (header != nullptr) std::memcpy(&total, header, 4);
      s.total = total;
      // Data begins in the sector after the header, and a looping stream returns to this sector.
      s.start_sector += 1;
      s.sector = s.start_sector;
      if (s.half >= 1024) ReadSectors(s.sector, Size(s) / kSector, s.buffer);
      s.state = kStreamPreloaded;
    } else if (s.state == kStreamPreloaded) {
      working = true;
      s.state = kStreamReady;
      // consumed counts bytes loaded, not bytes played, so it starts at the whole ring. It can
      // exceed total for a short stream, which StreamHalfDone treats as nothing remaining.
      s.consumed = Size(s);
      s.sector += Size(s) / kSector;
    }
  }
  if (!working) busy = false;
  return 0;
}

int32_t PlayStream(unsigned core, uint32_t loop) {
  DiscStream& s = Stream(core);
  if (s.state != kStreamReady && s.state != kStreamEndedByRequest) return -1;
  BlockTrans(core, 16, s.buffer, Size(s));
  ApplyStreamVolume(core);
  s.state = kStreamPlaying;
  if (loop == 1) s.flags |= kStreamLoop;
  ps2host::NoteOnce("sound stream play " + std::to_string(core),
                    "SOUND: disc stream on core " + std::to_string(core) +
                        " playing: " + std::to_string(s.total) + " bytes from sector " +
                        std::to_string(s.start_sector));
  return 0;
}

// Runs each time the transfer finishes a half: it refills that half while the other plays, and
// ends the stream once the last data has been heard.
void StreamHalfDone(unsigned core) {
  DiscStream& s = Stream(core);
  if (s.state != kStreamPlaying) return;
  if ((s.flags & kStreamDataEnded) != 0) {
    // When the last data was loaded, the other half still had to play. The first callback after
    // that means the final half has just begun, so it is only noted; the second means it has
    // finished, and the stream stops.
    if ((s.flags & kStreamEndSeen) == 0) {
      s.flags |= kStreamEndSeen;
      return;
    }
    Silence(core);
    s.state = kStreamStopped;
    s.flags = 0;
    ps2host::NoteOnce("sound stream end " + std::to_string(core),
                      "SOUND: disc stream on core " + std::to_string(core) + " played to its end");
    return;
  }
  if ((s.flags & kStreamVolumeChanged) != 0) {
    ApplyStreamVolume(core);
    s.flags &= ~kStreamVolumeChanged;
  }
  // With bit 24 clear the second half is refilled, otherwise the first, so the write stays off the
  // half being played.
  const uint32_t target = (BlockTransStatus(core) & (1u << 24)) == 0 ? s.buffer + s.half : s.buffer;
  const uint32_t remaining = s.total > s.consumed ? s.total - s.consumed : 0;
  // Strictly less, so a remainder of exactly one half counts as the last: it is read in full and
  // the tail to clear has length 0.
  if (s.half < remaining) {
    ReadSectors(s.sector, s.half / kSector, target);
    s.sector += s.half / kSector;
    s.consumed += s.half;
  } else {
    // Rounds up to whole sectors: 1024 remaining bytes read one sector, and the clearing below
    // removes what lies past them. As a half is whole sectors, the rounding cannot overrun it.
    ReadSectors(s.sector, (remaining + kSector - 1) / kSector, target);
    if ((s.flags & kStreamLoop) != 0) {
      // The wrap takes effect at the next refill, so the rest of this half stays silent before the
      // data starts over.
      s.sector = s.start_sector;
      s.consumed = 0;
    } else {
      s.flags |= kStreamDataEnded;
    }
    if (uint8_t* tail = IopBytes(target + remaining, s.half - remaining)) {
      std::memset(tail, 0, s.half - remaining);
    }
  }
  // Handled after the refill, so sector and consumed are already up to date when PlayStream
  // accepts this state again.
  if ((s.flags & kStreamEndRequested) != 0) {
    Silence(core);
    s.state = kStreamEndedByRequest;
    s.flags &= ~kStreamEndRequested;
  }
}

int32_t StopStream(unsigned core) {
  DiscStream& s = Stream(core);
  switch (s.state) {
    case 0:
    case 1:
    case kStreamReady:
    case kStreamStopped:
      return -1;
    case kStreamPlaying:
    case kStreamEndedByRequest:
      Silence(core);
      s.state = kStreamStopped;
      s.flags = 0;
      return 0;
    // Any state not listed is left as it is and still reports success.
    default:
      return 0;
  }
}

int32_t CloseStream(unsigned core) {
  DiscStream& s = Stream(core);
  SetInputVolume(core, 0, 0);
  // The transfer has to end before the buffer is freed, or the core would go on playing memory
  // that may be handed out again.
  if (s.state == kStreamPlaying) BlockTrans(core, 2, 0, 0);
  if (s.buffer != 0) ps2host::iop::TheVm().Free(s.buffer);
  s.buffer = 0;
  s.state = kStreamIdle;
  if (streams[0].state == kStreamIdle && streams[1].state == kStreamIdle) busy = false;
  return 0;
}

// Restarts the transfer from the beginning of the buffer; sector and consumed are untouched, so
// later refills carry on from where loading had reached.
void ResumeStream(unsigned core, bool withVolume) {
  DiscStream& s = Stream(core);
  if (s.state != kStreamPlaying) return;
  BlockTrans(core, 16, s.buffer, Size(s));
  if (withVolume) ApplyStreamVolume(core);
}

}  // namespace ks2::sound::zq
