/*
 * Carries the game's 16-bit stereo sound to the output through a ring of float frames. Produce
 * appends and publishes the written count; Pull reads behind it, resampling slightly fast or slow
 * to hold the fill near a target. Both positions count frames upwards and are masked only on
 * access. Pull skips ahead when too much has piled up, and after running dry stays silent until
 * the target fill is back. The design relies on one producer and one consumer.
 */
#include "sound/audio_output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "settings/decimal_text.h"
#include "settings/settings.h"

namespace ps2host {

namespace {

// As skipHold it means no hold, because the minimum with any read position is that position; as
// windowMin it starts a new search.
constexpr uint64_t kNone = ~uint64_t{0};
constexpr uint32_t kRoomLimit = kAudioRingFrames - 4;  // the consumer reads one frame behind
// Lengths are in frames, 48 to a millisecond: fades last 2 and 5 ms, the skip window 300 ms, its
// margin 40 ms, a trim interval 2 s, a target step 10 ms.
constexpr uint32_t kFadeFrames = 96;
constexpr uint32_t kCrossFadeFrames = 240;
constexpr uint32_t kSkipWindowFrames = 14400;
constexpr uint32_t kSkipMargin = 1920;
constexpr uint64_t kTrimFrames = 96000;
constexpr uint32_t kTargetStep = 480;
constexpr uint32_t kTargetRaiseLimit = 2880;
constexpr uint32_t kMaxGapMessages = 12;
constexpr uint32_t kMaxBehindMessages = 20;

inline const float* RingFrame(const float* ring, uint64_t frame) {
  // The mask wraps correctly only if kAudioRingFrames is a power of two. With 8 frames, frame 9
  // gives 18 & 14 = 2, the slot of frame 1.
  return ring + ((2 * frame) & (2 * kAudioRingFrames - 2));
}

void LowerTo(std::atomic<double>& value, double candidate) {
  double seen = value.load(std::memory_order_relaxed);
  // A failed exchange reloads seen, so the loop ends once the candidate is stored or no longer
  // lower.
  while (candidate < seen && !value.compare_exchange_weak(seen, candidate)) {
  }
}

void RaiseTo(std::atomic<double>& value, double candidate) {
  double seen = value.load(std::memory_order_relaxed);
  while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
  }
}

void LowerTo(std::atomic<int32_t>& value, int32_t candidate) {
  int32_t seen = value.load(std::memory_order_relaxed);
  while (candidate < seen && !value.compare_exchange_weak(seen, candidate)) {
  }
}

void RaiseTo(std::atomic<int32_t>& value, int32_t candidate) {
  int32_t seen = value.load(std::memory_order_relaxed);
  while (candidate > seen && !value.compare_exchange_weak(seen, candidate)) {
  }
}

uint32_t FramesToMs(uint64_t frames) { return static_cast<uint32_t>(frames * 1000 / 48000); }

}  // namespace

AudioOutput::~AudioOutput() {
  stop.store(true);
  // The thread uses this object's members, so it must have ended before they are destroyed.
  if (thread.joinable()) thread.join();
  running.store(false);
}

void AudioOutput::Produce(const int16_t* frames, unsigned count, uint64_t nowNs, uint64_t frame) {
  if (previousSubmitNs != 0 && gapMessages < kMaxGapMessages) {
    const double gapMs = static_cast<double>(nowNs - previousSubmitNs) / 1e6;
    if (gapMs > 100) {
      ++gapMessages;
      std::fprintf(stderr, "[audio] no sound from the game for %.0f ms (frame %llu)\n", gapMs,
                   static_cast<unsigned long long>(frame));
    }
  }
  previousSubmitNs = nowNs;

  if (log) {
    if (lastSubmitNs != 0) {
      RaiseTo(longestWaitMs, static_cast<double>(nowNs - lastSubmitNs) / 1e6);
    }
    lastSubmitNs = nowNs;
    batches.fetch_add(1, std::memory_order_relaxed);
    if (lastStatisticsNs == 0) {
      lastStatisticsNs = nowNs;
    } else if (nowNs - lastStatisticsNs >= 2000000000ull) {
      lastStatisticsNs = nowNs;
      PrintStatistics();
    }
  }

  const uint64_t w = written.load(std::memory_order_relaxed);
  // Loaded before skipHold: seeing a skipped read position guarantees seeing the hold stored ahead
  // of it.
  const uint64_t oldestRead = readPos.load(std::memory_order_acquire);
  const uint64_t held = skipHold.load(std::memory_order_acquire);
  // Frames still needed by a cross-fade count as used, so they are not overwritten.
  const uint64_t used = w - std::min(oldestRead, held);
  const uint64_t room = used < kRoomLimit ? kRoomLimit - used : 0;
  // On overflow the end of the new batch is dropped; queued sound is kept.
  if (count > room) {
    if (log) droppedFrames.fetch_add(count - room, std::memory_order_relaxed);
    count = static_cast<unsigned>(room);
  }
  constexpr float kScale = 1.0f / 32768.0f;
  for (unsigned i = 0; i < count; ++i) {
    float* const slot = ring + ((2 * (w + i)) & (2 * kAudioRingFrames - 2));
    slot[0] = frames[2 * i] * kScale;
    slot[1] = frames[2 * i + 1] * kScale;
  }
  // The release store makes the samples visible before the count that announces them.
  written.store(w + count, std::memory_order_release);
}

void AudioOutput::PrintStatistics() {
  // Each exchange reads and resets in one step, so an event arriving meanwhile counts towards the
  // next report.
  const uint32_t batchCount = batches.exchange(0);
  const double longest = longestWaitMs.exchange(0);
  const int32_t ringMin = ringMinMs.exchange(1 << 30);
  const int32_t ringMax = ringMaxMs.exchange(0);
  const uint32_t dries = dryCount.exchange(0);
  const uint32_t skips = skipCount.exchange(0);
  const uint64_t dropped = droppedFrames.exchange(0);
  const double low = rateMin.exchange(1.0);
  const double high = rateMax.exchange(1.0);
  std::fprintf(stderr,
               "[audio] %u batches, longest wait %.1f ms; ring %d-%d ms (target %u), ran dry %u "
               "times, %u skipped, %llu frames dropped, rate %.4f-%.4f\n",
               batchCount, longest, ringMin == (1 << 30) ? 0 : ringMin, ringMax,
               FramesToMs(target.load(std::memory_order_relaxed)), dries, skips,
               static_cast<unsigned long long>(dropped), low, high);
}

void AudioOutput::Pull(float* out, unsigned count) {
  uint64_t w = written.load(std::memory_order_acquire);
  uint64_t position = readPos.load(std::memory_order_relaxed);
  uint32_t goal = target.load(std::memory_order_relaxed);

  // A one-shot request: it is consumed even when the fill is already at or below the target.
  if (realTime.exchange(false) && w - position > goal) {
    position = w - goal;
    readPos.store(position, std::memory_order_release);
    fillAvg = goal;
    fadeIn = kFadeFrames;
  }
  // The first target seen is the floor for trimming and the base for raising.
  if (minTarget == 0) minTarget = goal;
  uint64_t fill = w - position;

  if (!dry) {
    windowMin = std::min(windowMin, fill);
    windowFrames += count;
    if (windowFrames >= kSkipWindowFrames) {
      // Only a backlog lasting the whole window counts. With goal 2880 and a lowest fill of 6720
      // (140 ms), 6720 exceeds 4800, so 3840 frames are skipped.
      if (windowMin != kNone && windowMin > goal + kSkipMargin && crossFade == 0) {
        const uint64_t excess = windowMin - goal;
        skipFrom = position;
        // The hold must be visible before the new read position lets the producer move on.
        skipHold.store(position, std::memory_order_release);
        position += excess;
        readPos.store(position, std::memory_order_release);
        crossFade = kCrossFadeFrames;
        // Cannot wrap, since windowMin already includes the current fill.
        fill -= excess;
        fillAvg = static_cast<double>(fill);
        skipCount.fetch_add(1, std::memory_order_relaxed);
        if (behindMessages < kMaxBehindMessages) {
          ++behindMessages;
          std::fprintf(stderr, "[audio] %u ms behind: skipped to %u ms\n", FramesToMs(windowMin),
                       FramesToMs(goal));
        }
      }
      windowMin = kNone;
      windowFrames = 0;
    }
    trimFrames += count;
    if (trimFrames >= kTrimFrames && goal > minTarget) {
      trimFrames = 0;
      // After 2 s of playing, a raised target comes down by 1 ms.
      goal = std::max(goal - 48, minTarget);
      target.store(goal, std::memory_order_relaxed);
    }
  }

  fillAvg += (static_cast<double>(fill) - fillAvg) * 0.05;

  if (dry) {
    if (fill < goal) {
      std::fill(out, out + 2 * count, 0.0f);
      if (dryRecent) dryFrames += count;
      return;
    }
    // A refill after less than 250 ms of silence suggests too small a buffer, so the target grows
    // by 10 ms, at most 60 ms above its floor. Longer pauses leave it alone.
    if (dryRecent && dryFrames <= 11999) {
      goal = std::min(goal + kTargetStep, minTarget + kTargetRaiseLimit);
      target.store(goal, std::memory_order_relaxed);
    }
    dryRecent = false;
    dryFrames = 0;
    dry = false;
    fadeIn = kFadeFrames;
    fillAvg = static_cast<double>(fill);
  }

  // The speed changes by 1 percent of the relative error, capped at 0.5 percent: goal 2880 and
  // average 3600 give 1.0025.
  const double d = (fillAvg - goal) / goal * 0.005 * 2;
  const double rate = d > 0.005 ? 1.005 : std::max(d, -0.005) + 1;
  if (log) {
    LowerTo(rateMin, rate);
    RaiseTo(rateMax, rate);
  }

  unsigned i = 0;
  for (; i < count; ++i) {
    // Interpolation reads up to position + 2, so that frame must have been written. The count is
    // reloaded once before giving up.
    if (position + 2 >= w) {
      w = written.load(std::memory_order_acquire);
      if (position + 2 >= w) break;
    }
    const float x = static_cast<float>(phase);
    const float* const f0 = RingFrame(ring, position == 0 ? 0 : position - 1);
    const float* const f1 = RingFrame(ring, position);
    const float* const f2 = RingFrame(ring, position + 1);
    const float* const f3 = RingFrame(ring, position + 2);
    float value[2];
    for (int c = 0; c < 2; ++c) {
      const float p0 = f0[c], p1 = f1[c], p2 = f2[c], p3 = f3[c];
      // Catmull-Rom interpolation: x = 0 gives p1 and x = 1 would give p2, so neighbouring
      // segments join.
      value[c] = p1 + 0.5f * x *
                          ((p2 - p0) +
                           x * ((2 * p0 - 5 * p1 + 4 * p2 - p3) + x * (3 * (p1 - p2) + p3 - p0)));
    }
    if (fadeIn > 0) {
      const float scale = static_cast<float>(kFadeFrames - fadeIn) / kFadeFrames;
      value[0] *= scale;
      value[1] *= scale;
    }
    if (crossFade > 0) {
      const float a = static_cast<float>(crossFade) / kCrossFadeFrames;
      // The old sound continues from the skip point, one frame per output frame, while its weight
      // falls from 1.
      const float* const old = RingFrame(ring, skipFrom + kCrossFadeFrames - crossFade);
      value[0] = a * old[0] + (1 - a) * value[0];
      value[1] = a * old[1] + (1 - a) * value[1];
    }
    out[2 * i] = value[0];
    out[2 * i + 1] = value[1];
    if (fadeIn > 0) --fadeIn;
    if (crossFade > 0 && --crossFade == 0) skipHold.store(kNone, std::memory_order_release);
    lastL = value[0];
    lastR = value[1];
    phase += rate;
    const double whole = std::floor(phase);
    phase -= whole;
    position += static_cast<uint64_t>(whole);
  }

  // Ran dry: the last output frame is faded to zero over 96 frames instead of stopping abruptly,
  // and all window, trim and cross-fade progress is discarded.
  if (i < count) {
    if (log) dryCount.fetch_add(1, std::memory_order_relaxed);
    dryRecent = true;
    dryFrames = 0;
    trimFrames = 0;
    windowFrames = 0;
    crossFade = 0;
    windowMin = kNone;
    skipHold.store(kNone, std::memory_order_release);
    for (unsigned k = 0; i + k < count; ++k) {
      const float scale = k < kFadeFrames ? static_cast<float>(kFadeFrames - k) / kFadeFrames : 0;
      out[2 * (i + k)] = lastL * scale;
      out[2 * (i + k) + 1] = lastR * scale;
    }
    lastL = lastR = 0;
    dry = true;
  }
  // Published after the reads, so the producer cannot reuse a slot that is still being read.
  readPos.store(position, std::memory_order_release);

  // Muting happens last, so the ring keeps draining and stays in time.
  if (mute) std::fill(out, out + 2 * count, 0.0f);
  const float g = gain.load(std::memory_order_relaxed);
  if (g != 1.0f) {
    for (unsigned k = 0; k < 2 * count; ++k) out[k] *= g;
  }
  if (log) {
    const auto ms = static_cast<int32_t>(FramesToMs(fill));
    LowerTo(ringMinMs, ms);
    RaiseTo(ringMaxMs, ms);
  }
}

uint32_t LatencyTargetFrames(const std::string& text) {
  // Milliseconds to frames: "60" gives 2880, and "5" is raised to 20 ms, 960 frames.
  return static_cast<uint32_t>(std::clamp(ParseDecimal(text), 20, 250)) * 48;
}

int16_t DeviceSample16(float sample) {
  // Clamping comes before the conversion, so the result stays within -32767 to 32767.
  const float clamped = std::clamp(sample, -1.0f, 1.0f);
  return static_cast<int16_t>(std::lrintf(clamped * 32767.0f));
}

int GetMasterVolume() {
  return std::clamp(ParseDecimal(Settings::Get("master_volume", "50")), 0, 100);
}

void SetMasterVolume(int percent) {
  const int volume = std::clamp(percent, 0, 100);
  // The setting is written only on a change, but the gain is always updated.
  if (volume != GetMasterVolume()) Settings::Set("master_volume", std::to_string(volume));
  const float fraction = static_cast<float>(volume) / 100.0f;
  // Squaring gives finer control at low volumes: 50 percent becomes a gain of 0.25.
  AudioOutput::Instance().gain.store(fraction * fraction, std::memory_order_relaxed);
}

}  // namespace ps2host
