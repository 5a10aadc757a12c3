#pragma once

#include <cstdint>
#include <string>

namespace ps2host {

// Where host time goes, in ticks of the processor's time-stamp counter.
enum ProfileZone : int {
  kZoneGsDrawing = 0,
  kZoneGsImageTransfers = 1,
  kZoneVu1 = 2,
  kZoneVu0 = 3,
  kZoneGpuBookkeeping = 4,
  kZoneGpuDrawing = 5,
  kZoneGpuMemoryInStep = 6,
  kZoneDmaAndVif = 7,
  kZoneIop = 8,
  kZoneSpu2 = 9,
  kZoneWaitingForGs = 10,
};

inline constexpr int kProfileZoneCount = 11;
inline constexpr int kProfileNesting = 16;

// The name the zone report prints.
const char* ProfileZoneName(int zone);

class ThreadTimeline;

// One per host thread, thread-local; only its own thread writes it. Making it enters its cycles
// array in the registry of live counters; destroying it (at the thread's end) folds the cycles
// into the totals of ended threads.
struct ThreadZoneState {
  uint64_t cycles[kProfileZoneCount];     // ticks with the zone innermost; read by the report
  uint64_t startTimes[kProfileNesting];   // ns while recording, per nesting level; 0 = none
  int32_t stack[kProfileNesting];
  int32_t depth;                          // may pass kProfileNesting; deeper zones still count
  uint64_t last;                          // counter reading at the latest begin or end
  ThreadTimeline* profile;                // the thread's timeline, once a zone recorded

  ThreadZoneState();
  ~ThreadZoneState();
  ThreadZoneState(const ThreadZoneState&) = delete;
  ThreadZoneState& operator=(const ThreadZoneState&) = delete;
};

// The calling thread's record, made on first use.
ThreadZoneState& CurrentZoneState();

// A zone open on the calling thread for the object's lifetime. No lock.
class ProfileScope final {
 public:
  explicit ProfileScope(int zone);
  ~ProfileScope();
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  int zone_;
};

// "time: %.1f s;" and each zone's share of the elapsed ticks, ended threads included: one line
// without a newline.
std::string ZoneReport();

}  // namespace ps2host
