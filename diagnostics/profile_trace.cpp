/*
 * Records timed events into per-thread timelines and frame times into one shared pacing log.
 * ProfileFrame turns the recording on at the configured frame; the other recorders return at once
 * while it is off. A thread appends to its own timeline without a lock, and readers follow the
 * published count, while the pacing log and the registry are guarded by mutexes. Both settings are
 * read from the environment on first use and kept.
 */
#include "diagnostics/profile_trace.h"

#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/thread_times.h"

namespace ps2host {

const char kProfileIdle[] = "idle";
const char kProfileFrame[] = "frame";
const char kProfileBlankLost[] = "blank lost";
const char kProfilePresent[] = "present";
const char kProfileShownLate[] = "shown after its time (us)";
const char kProfilePictureDropped[] = "picture dropped";

namespace {

constexpr uint64_t kPresentBarNs = 2000000;
constexpr uint64_t kLateShownNs = 1000000;

struct ProfileConfig {
  std::string path;
  uint64_t fromFrame = 0;
  ProfileConfig() {
    if (const char* value = std::getenv("PS2HOST_PROFILE")) path = value;
    if (const char* value = std::getenv("PS2HOST_PROFILE_FROM")) {
      // Text that does not start with a number gives 0, which records from the first frame.
      fromFrame = std::strtoull(value, nullptr, 10);
    }
  }
};

const ProfileConfig& Config() {
  static const ProfileConfig config;
  return config;
}

std::atomic<bool> recording{false};
std::atomic<uint64_t> currentFrame{0};

// The pointer alone belongs to the thread; the timeline it leads to stays in the registry after
// the thread ends.
thread_local ThreadTimeline* tTimeline = nullptr;

}  // namespace

ThreadTimeline::ThreadTimeline(std::string name) : name_(std::move(name)) {}

ThreadTimeline::~ThreadTimeline() {
  for (auto& chunk : chunks_) delete[] chunk.load(std::memory_order_relaxed);
}

void ThreadTimeline::Append(const ProfileEvent& event) {
  const uint64_t count = count_.load(std::memory_order_relaxed);
  const uint64_t chunk = count / kChunkEvents;
  // A full timeline drops the event and leaves the count as it is, so readers never meet an
  // unwritten slot.
  if (chunk >= kMaxChunks) return;
  ProfileEvent* events = chunks_[chunk].load(std::memory_order_relaxed);
  if (events == nullptr) {
    events = new ProfileEvent[kChunkEvents];  // left uninitialised: pages are touched as used
    chunks_[chunk].store(events, std::memory_order_release);
  }
  // Event 65,536 is slot 0 of chunk 1.
  ProfileEvent& slot = events[count % kChunkEvents];
  slot.start = event.start;
  // The end is written atomically because AppendMerging may move it after readers can already
  // reach the slot.
  std::atomic_ref<uint64_t>(slot.end).store(event.end, std::memory_order_relaxed);
  slot.name = event.name;
  slot.value = event.value;
  // Published last, with release: a reader that sees the new count also sees the filled slot and
  // its chunk.
  count_.store(count + 1, std::memory_order_release);
}

void ThreadTimeline::AppendMerging(uint64_t start, uint64_t end, const char* name) {
  const uint64_t count = count_.load(std::memory_order_relaxed);
  if (count > 0 && count <= kMaxChunks * kChunkEvents) {
    ProfileEvent& last =
        chunks_[(count - 1) / kChunkEvents].load(std::memory_order_relaxed)[(count - 1) %
                                                                             kChunkEvents];
    std::atomic_ref<uint64_t> lastEnd(last.end);
    const uint64_t previousEnd = lastEnd.load(std::memory_order_relaxed);
    // Instants are never extended, and the order check comes first so that the unsigned gap cannot
    // wrap. After an end at 1,000,000 ns, a start at 1,015,000 extends the event; one at 1,020,000
    // is 20,000 later and makes a new one.
    if (last.name == name && previousEnd != last.start && start >= previousEnd &&
        start - previousEnd <= kMergeGapNs) {
      lastEnd.store(end, std::memory_order_relaxed);
      return;
    }
  }
  Append(ProfileEvent{start, end, name, 0});
}

ProfileEvent ThreadTimeline::At(uint64_t index) const {
  const ProfileEvent& slot = *Address(index);
  ProfileEvent copy = slot;
  copy.end = std::atomic_ref<uint64_t>(const_cast<uint64_t&>(slot.end))
                 .load(std::memory_order_relaxed);
  return copy;
}

// The index must be below a count already read through Count(), else the chunk may still be null.
const ProfileEvent* ThreadTimeline::Address(uint64_t index) const {
  return &chunks_[index / kChunkEvents].load(std::memory_order_acquire)[index % kChunkEvents];
}

std::mutex& ProfileMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<ThreadTimeline*>& ProfileRegistry() {
  // Never destroyed: the timelines it lists live until the process ends, and threads may still
  // append while static destructors run.
  static auto* registry = new std::vector<ThreadTimeline*>();
  return *registry;
}

std::mutex& PacingMutex() {
  static std::mutex mutex;
  return mutex;
}

PacingLog& Pacing() {
  static PacingLog log;
  return log;
}

ThreadTimeline& ThreadProfile() {
  if (tTimeline != nullptr) return *tTimeline;
  // Taken on a thread's first use alone; later calls return through the thread's own pointer.
  std::lock_guard lock(ProfileMutex());
  std::vector<ThreadTimeline*>& registry = ProfileRegistry();
  // Lives, with its events, until the process ends: the writer may read it after the thread.
  tTimeline = new ThreadTimeline("thread " + std::to_string(registry.size()));
  registry.push_back(tTimeline);
  return *tTimeline;
}

bool ProfileEnabled() { return !Config().path.empty(); }
const std::string& ProfilePath() { return Config().path; }
uint64_t ProfileFromFrame() { return Config().fromFrame; }

bool ProfileRecording() { return recording.load(std::memory_order_acquire); }

bool StopProfileRecording() { return recording.exchange(false, std::memory_order_acq_rel); }

void ProfileFrame(uint64_t frame) {
  if (!ProfileEnabled()) return;
  currentFrame.store(frame, std::memory_order_relaxed);
  // A frame at or past the start turns the recording on again, so StopProfileRecording lasts only
  // once frames have ceased.
  if (!ProfileRecording() && frame >= ProfileFromFrame()) {
    recording.store(true, std::memory_order_release);
  }
  if (!ProfileRecording()) return;
  const uint64_t now = platform::MonotonicNs();
  ThreadProfile().Append(ProfileEvent{now, now, kProfileFrame, frame});
  const uint64_t cpu = platform::ProcessCpuNs();
  // Both values go in under one lock, which keeps the two lists equally long; the summary pairs
  // them by index.
  std::lock_guard lock(PacingMutex());
  Pacing().blankTimes.push_back(now);
  Pacing().processorTimes.push_back(cpu);
}

void ProfileBlankLost() {
  if (!ProfileRecording()) return;
  const uint64_t now = platform::MonotonicNs();
  ThreadProfile().Append(
      ProfileEvent{now, now, kProfileBlankLost, currentFrame.load(std::memory_order_relaxed)});
  std::lock_guard lock(PacingMutex());
  Pacing().lostBlanks.push_back(now);
}

void ProfilePresent(uint64_t due, uint64_t shown) {
  if (!ProfileRecording()) return;
  ThreadTimeline& timeline = ThreadProfile();
  // Presents are drawn as a 2 ms bar ending when the picture was shown; the test keeps the start
  // from wrapping below zero.
  if (shown > kPresentBarNs) timeline.AppendMerging(shown - kPresentBarNs, shown, kProfilePresent);
  // Due at 10 ms and shown at 11.5, a picture is logged as 1500 us late; at exactly 11 ms it is
  // not late yet.
  if (shown > due + kLateShownNs && ProfileRecording()) {
    timeline.Append(ProfileEvent{shown, shown, kProfileShownLate, (shown - due) / 1000});
  }
  std::lock_guard lock(PacingMutex());
  Pacing().presentations.push_back(PacingPresentation{due, shown, 0});
}

void ProfilePictureDropped(uint64_t due) {
  if (!ProfileRecording()) return;
  const uint64_t now = platform::MonotonicNs();
  ThreadProfile().Append(ProfileEvent{now, now, kProfilePictureDropped, 0});
  std::lock_guard lock(PacingMutex());
  Pacing().presentations.push_back(PacingPresentation{due, 0, 1});
}

}  // namespace ps2host
