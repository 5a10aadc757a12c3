/*
 * Keeps a list of timed events for each thread and a process-wide tally of lost blanks. Each
 * thread reaches its own list through Current, so appending takes no lock. The recording flag is
 * only stored and returned here; Append does not test it.
 */
#include "diagnostics/thread_profile.h"

#include <cstring>
#include <mutex>

#include "platform/clock.h"

namespace ps2host {
namespace {

std::atomic<bool> recording{false};
std::atomic<uint64_t> lostBlanks{0};
std::mutex lostBlankMutex;
std::vector<uint64_t> lostBlankTimes;

}  // namespace

ThreadProfile& ThreadProfile::Current() {
  thread_local ThreadProfile profile;
  return profile;
}

bool ThreadProfile::Recording() { return recording.load(std::memory_order_relaxed); }

void ThreadProfile::SetRecording(bool on) { recording.store(on, std::memory_order_relaxed); }

void ThreadProfile::Append(const char* name, uint64_t beginNs, uint64_t endNs) {
  const bool idle = std::strcmp(name, "idle") == 0;
  if (idle && lastIdle_ >= 0) {
    ProfileEvent& previous = events_[static_cast<size_t>(lastIdle_)];
    // With the previous idle interval ending at 1000, one beginning at 20999 is merged and one at
    // 21000 is not. Other events appended in between do not prevent the merge.
    if (beginNs >= previous.endNs && beginNs - previous.endNs <= kIdleMergeNs) {
      previous.endNs = endNs;
      return;
    }
  }
  events_.push_back(ProfileEvent{name, beginNs, endNs, 0, false});
  if (idle) lastIdle_ = static_cast<int64_t>(events_.size() - 1);
}

void ThreadProfile::AppendValue(const char* name, uint64_t timeNs, double value) {
  events_.push_back(ProfileEvent{name, timeNs, timeNs, value, true});
}

void ThreadProfile::Clear() {
  events_.clear();
  // The index would otherwise point into the emptied list.
  lastIdle_ = -1;
}

void ProfileBlankLost() {
  lostBlanks.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(lostBlankMutex);
  lostBlankTimes.push_back(platform::MonotonicNs());
}

uint64_t ProfileLostBlanks() { return lostBlanks.load(std::memory_order_relaxed); }

}  // namespace ps2host
