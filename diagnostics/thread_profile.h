#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace ps2host {

// One entry of a thread's profile: an interval, or a value at a time (end unused).
struct ProfileEvent {
  std::string name;
  uint64_t beginNs = 0;
  uint64_t endNs = 0;
  double value = 0;
  bool isValue = false;
};

// The calling thread's event list while the profiler records. Only its own thread writes it.
class ThreadProfile final {
 public:
  // Intervals named "idle" that begin at most this long after the thread's previous "idle"
  // interval ended are merged into it.
  static constexpr uint64_t kIdleMergeNs = 19999;

  static ThreadProfile& Current();
  static bool Recording();
  static void SetRecording(bool on);

  void Append(const char* name, uint64_t beginNs, uint64_t endNs);
  void AppendValue(const char* name, uint64_t timeNs, double value);
  const std::vector<ProfileEvent>& Events() const { return events_; }
  void Clear();

 private:
  std::vector<ProfileEvent> events_;
  int64_t lastIdle_ = -1;  // index of the previous "idle" interval
};

// Notes a lost blank, with its time, for the pacing summary. Any thread.
void ProfileBlankLost();
uint64_t ProfileLostBlanks();

}  // namespace ps2host
