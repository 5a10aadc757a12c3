#pragma once

#include <atomic>
#include <cstdint>

#include "gs/picture_pacing.h"

namespace ps2host {

// Hands the frame's end to the GS side, in order after its VIF1 and GIF work; false (and nothing
// done) when no frame-end handler is installed.
bool GsFrame(uint64_t frame);

// GIF data of a path (1-3) for the GS, in the order posted; source is the data's guest address
// or 0xFFFFFFFF.
void GsPostGif(int path, const uint32_t* words, uint32_t count, uint32_t source);
void GsPostQuadword(int path, uint64_t low, uint64_t high);

// Starts the GS thread(s) that consume the GS ring into the model.
void StartGsThread();

// Microseconds the GS thread was busy, added atomically by it.
extern std::atomic<uint64_t> GsThreadBusyTime;

class GsThread {
 public:
  // Waits until every GS thread consumed what it was handed; rethrows a stored error.
  static void DrainAll();
  // Drains and stops the GS thread(s); may throw Unimplemented when the GS side failed.
  static void Stop();
};

}  // namespace ps2host
