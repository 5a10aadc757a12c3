#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "gs/picture_pacing.h"

namespace ps2host {

// Producers of GS work. With no GS ring running they apply their record to the GS model on the
// calling thread at once.
//
// One complete quadword of a GIF path.
void GsPostQuadword(int path, uint64_t low, uint64_t high);
// One word of a GIF path, gathered into the path's partial quadword.
void GsPostWord(int path, uint32_t word);
// A run of GIF words of a path; sourceAddress is the guest address of the first word, or
// 0xFFFFFFFF for none.
void GsPostGif(int path, const uint32_t* words, uint32_t count, uint32_t sourceAddress);
// Sees every GsPostGif run before the GS side takes it (tests capture the posts with it).
extern std::function<void(int path, const uint32_t* words, uint32_t count)> GsPostGifObserver;
// Pre-decoded draw words of the native paths.
void GsPostDecoded(const uint32_t* words, uint32_t count);
// A register write by register id.
void GsPostRegisterById(uint32_t id, uint64_t value);
// A privileged register write (0x12000000 + offset).
void GsPrivileged(uint32_t address, uint64_t value);

// Hands the frame's end to the GS side, in order after its VIF1 and GIF work; false (and nothing
// done) when no frame-end handler is installed.
bool GsFrame(uint64_t frame);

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
