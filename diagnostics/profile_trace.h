#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace ps2host {

// One timeline event: an instant (end == start) carrying a value, or an interval. Names are
// constant strings that live for the whole process and are compared by pointer.
struct ProfileEvent {
  uint64_t start;
  uint64_t end;
  const char* name;
  uint64_t value;
};

// Names shared by several recorders (compared by pointer, so each is defined once).
extern const char kProfileIdle[];         // "idle": the EE scheduler's waits
extern const char kProfileFrame[];        // "frame"
extern const char kProfileBlankLost[];    // "blank lost"
extern const char kProfilePresent[];      // "present"
extern const char kProfileShownLate[];    // "shown after its time (us)"
extern const char kProfilePictureDropped[];  // "picture dropped"

// A thread's events in chunks that never move, so appending copies nothing and a reader on
// another thread can walk what was published while the owner goes on appending. Only the owner
// appends; the count is published with release after each store.
class ThreadTimeline final {
 public:
  static constexpr uint64_t kChunkEvents = 65536;
  static constexpr size_t kMaxChunks = 4096;  // 268 million events a thread; later ones dropped
  // An interval that begins at most this long after the last one of its name ended extends it.
  static constexpr uint64_t kMergeGapNs = 19999;

  explicit ThreadTimeline(std::string name);
  ~ThreadTimeline();
  ThreadTimeline(const ThreadTimeline&) = delete;
  ThreadTimeline& operator=(const ThreadTimeline&) = delete;

  void Append(const ProfileEvent& event);
  // Appends the interval unless it continues the list's last event (same name, an interval,
  // beginning at most kMergeGapNs after it ended), which it then extends.
  void AppendMerging(uint64_t start, uint64_t end, const char* name);

  // Readers: the events published so far (acquire), and a copy of one of them.
  uint64_t Count() const { return count_.load(std::memory_order_acquire); }
  ProfileEvent At(uint64_t index) const;
  // Where an event lives (for checking that earlier events never move).
  const ProfileEvent* Address(uint64_t index) const;

  // Guarded by ProfileMutex().
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

 private:
  std::string name_;
  std::atomic<ProfileEvent*> chunks_[kMaxChunks] = {};
  std::atomic<uint64_t> count_{0};
};

// The calling thread's timeline, made (and entered in the profile registry) on first use.
ThreadTimeline& ThreadProfile();

// PS2HOST_PROFILE (the trace path; set and not empty turns the timeline on) and
// PS2HOST_PROFILE_FROM (the first frame recorded), each read once.
bool ProfileEnabled();
const std::string& ProfilePath();
uint64_t ProfileFromFrame();

// True while a recording is in progress; every recorder checks it before it appends.
bool ProfileRecording();
// Ends the recording (answers whether it was on); the profile writer calls it first.
bool StopProfileRecording();

// Once per frame from the end-of-frame work, on the thread that runs the guest.
void ProfileFrame(uint64_t frame);
// From the vertical blank timer each time it drops a blank.
void ProfileBlankLost();
// From the window's presentation callback, steady-clock ns.
void ProfilePresent(uint64_t due, uint64_t shown);
void ProfilePictureDropped(uint64_t due);

// What the pacing summary works from. Guarded by PacingMutex().
struct PacingPresentation {
  uint64_t due;
  uint64_t shown;  // 0 for a dropped picture
  uint8_t dropped;
};
struct PacingLog {
  std::vector<uint64_t> blankTimes;
  std::vector<uint64_t> processorTimes;  // process kernel + user ns at each blank time
  std::vector<uint64_t> lostBlanks;
  std::vector<PacingPresentation> presentations;
};

// The profile registry (every timeline, in creation order) and its mutex; the pacing data and
// its mutex. Only the profile writer holds both, the profile mutex first.
std::mutex& ProfileMutex();
std::vector<ThreadTimeline*>& ProfileRegistry();
std::mutex& PacingMutex();
PacingLog& Pacing();

}  // namespace ps2host
