// The picture rate and the game steps: which rate is wanted, when a change applies, how the
// guest's vertical blank is re-timed for it, and how many game steps each picture owes.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "gs/gs_thread.h"
#include "gs/high_fps.h"
#include "gs/high_fps_parts.h"
#include "guest/ee_kernel.h"
#include "guest/guest_clock.h"
#include "guest/guest_memory.h"
#include "guest/late_presents.h"
#include "guest/picture_pacing.h"
#include "guest/vblank.h"
#include "guest/vif1_worker_link.h"
#include "guest/window_link.h"
#include "platform/address_wait.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace ps2host {
namespace high_fps {
namespace {

// Decides how many pictures a second are made and how many game steps each one owes. SettleRate
// turns settings, window state and the late-present cap into a wanted rate; ChangeRate then drops
// the blend history, and ApplyRate re-times the blank through the shared BlankMultiple,
// BlankPeriodOverride and PicturePaced. HighFpsStepsDue converts blanks or elapsed time into
// steps, and either it or HighFpsLateReport sets the blend fraction t. HighFpsStopped falls back
// to the base rate when reports cease. stepRatio has to agree with the blank's timing, so a change
// to one needs the other.
constexpr int64_t kNsPerMs = 1000000;
constexpr double kStopFrameMs = 16.683;
constexpr double kDefaultRampMs = 600;

// A pointer, so SetHighFpsSteadyClock can swap the clock; all that reads SteadyNow follows it.
uint64_t (*steadyClock)() = &platform::MonotonicNs;
std::atomic<uint64_t> drains{0};

// PS2HOST_FRAME_RATE, read once; it replaces the setting when set.
const std::string* RateOverride() {
  static const std::string* const value = [] {
    // Static because the returned pointer refers to it long after the lambda has ended.
    static std::string text;
    return Environment("PS2HOST_FRAME_RATE", &text) ? &text : nullptr;
  }();
  return value;
}

uint64_t LeadingUnsigned(const std::string& text) {
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so a number too large for 64 bits sticks at the maximum instead
    // of wrapping round to a small frame.
    if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

// The first guest frame at which a rate above the base is allowed: PS2HOST_HIGH_FPS_FROM, else
// the setting "high_fps_from", read once.
uint64_t FirstAllowedFrame() {
  static const uint64_t frame = [] {
    std::string text;
    if (!Environment("PS2HOST_HIGH_FPS_FROM", &text)) text = Settings::Get("high_fps_from", "");
    return LeadingUnsigned(text);
  }();
  return frame;
}

// PS2HOST_HIGH_FPS_RAMP in ms (at least 0), read once; -1 when unset.
double RampOverrideMs() {
  static const double ms = [] {
    std::string text;
    if (!Environment("PS2HOST_HIGH_FPS_RAMP", &text)) return -1.0;
    // A negative number becomes 0, which keeps -1 free to mean unset.
    return std::max(LeadingNumber(text), 0.0);
  }();
  return ms;
}

// 0 means no ramp: the full rate applies at once. A virtual clock comes before the override, and
// the override before the boost test, so a set variable still gives a ramp while the boost is
// active.
double RampMs() {
  if (GuestClockIsVirtual()) return 0;
  const double override = RampOverrideMs();
  if (override >= 0) return override;
  if (TheWindowLink().gpuBoostActive()) return 0;
  return kDefaultRampMs;
}

// Waits until the VIF1 worker and the GS ring consumed everything posted before the blank
// changes pace; never with a virtual clock, where nothing runs ahead of the guest.
void Drain() {
  if (GuestClockIsVirtual()) return;
  drains.fetch_add(1);
  // The join is skipped on the worker's own thread, which would otherwise be waiting for itself.
  if (TheVif1WorkerLink().exists() && !TheVif1WorkerLink().onWorkerThread())
    TheVif1WorkerLink().join("drain", 0);
  GsThread::DrainAll();
}

// A guest waiting for the blank in picture-paced mode looks at its wait again.
void WakeBlankWaiters() {
  std::atomic<uint32_t>& counter = Vblank().blankCounter;
  counter.fetch_add(1);
  platform::WakeByAddressAll(counter);
}

// The exchange makes this a no-op unless pictures were unlocked. The flag falls before the waiters
// wake, so they see the new mode when they look again.
void LeaveUnlockedBlanks() {
  if (!PicturePaced.exchange(false)) return;
  WakeBlankWaiters();
  Drain();
}

void SetDivisorOne() {
  // Drains just when a real divisor was in force; going from 1 to 1 costs nothing.
  if (BlankMultiple.exchange(1) >= 2) Drain();
}

bool Active(const HighFpsState& state) { return state.unlocked || state.rate > 0; }

// Re-times the blank for a rate above the base: a whole divisor of the 60 Hz blank when the rate
// lies near a multiple of 60, else a picture period of its own.
void ApplyRate(HighFpsState& state, double rate) {
  const auto whole = static_cast<int64_t>(rate / 60.0 + 0.5);
  const int64_t n = std::max<int64_t>(1, whole);
  // The tolerance is n itself, in pictures a second. 119 lies 1 from 120, below n = 2, and uses
  // the divisor 2; 144 lies 24 from 120 and gets its own period below.
  if (static_cast<double>(n) > std::fabs(rate - 60.0 * static_cast<double>(n))) {
    BlankPeriodOverride.store(0);
    const uint32_t old = BlankMultiple.exchange(static_cast<uint32_t>(n));
    if (old >= 2 && whole < 2) Drain();
    // Steps per divided blank: with a multiplier of 1 and n = 2, each blank is worth half a step.
    state.stepRatio = state.config.multiplier / static_cast<double>(n);
    return;
  }
  SetDivisorOne();
  // Rounded to whole nanoseconds: 144 gives 6944444. The divisor is back at 1 by now, so the two
  // ways of timing are not combined.
  BlankPeriodOverride.store(rate > 1 ? static_cast<int64_t>(1e9 / rate + 0.5) : 0);
  // At 144 and a multiplier of 1 this is 59.94 / 144, about 0.416 steps a picture.
  state.stepRatio = state.config.multiplier * kStepRate / rate;
}

// -1 for unlocked pictures, else pictures a second.
double WantedRate(HighFpsState& state) {
  const double base = BaseRate(state);
  // Counts pictures made without a new report from the game. Past fallbackPictures the base rate
  // is wanted, and the cap is forgotten so that the next rise may try the full rate again.
  if (state.reports == state.lastSeenReports) {
    if (state.repeats < INT32_MAX) ++state.repeats;
  } else {
    state.repeats = 0;
  }
  state.lastSeenReports = state.reports;
  if (state.repeats > state.config.fallbackPictures) {
    state.cap = 0;
    return base;
  }
  if (GetKernel().frameCounter.load() < FirstAllowedFrame()) return base;
  // A minimised window shows nothing worth the extra pictures. (No fallback window of this
  // platform can be minimised on its own.)
  if (TheWindowLink().minimized()) return base;

  const std::string* override = RateOverride();
  const std::string text =
      override != nullptr ? *override : Settings::Get("frame_rate", state.config.defaultRate);
  if (text == "unlimited" || text == "unlocked" || text == "uncapped") return -1;
  double wanted = base;
  if (text == "display") {
    double refresh = TheWindowLink().refreshRate();
    // Stays a little below the top of a variable refresh range: 144 becomes floor(139.68) = 139.
    if (TheWindowLink().variableRefresh()) refresh = std::floor(refresh * 0.97);
    // A rate less than half as high again as the base is not worth the blending and stays at the
    // base. With a base of 60, 90 is taken and 75 is not; the number branch below uses the same
    // limit.
    if (refresh >= 1.5 * base) wanted = std::min(refresh, 240.0);
  } else {
    const double value = LeadingNumber(text);
    if (value >= 1.5 * base) wanted = std::min(value, 1000.0);
  }
  // The cap that HighFpsLateReport set after too many late presents; 0 means none.
  if (state.cap > 0 && state.cap < wanted) wanted = state.cap;
  return wanted;
}

void ResetForChange(HighFpsState& state) {
  state.mismatch = 0;
  // Must precede the clearing below, so that the blend is undone while its records still exist.
  HighFpsRestore();
  ClearMatrixTables(state);
  // One full step in hand, so the first picture at the new rate already owes the game a step.
  state.accumulator = 1.0;
  state.stepsLastNs = 0;
  state.phase = 0;
  state.haveCounter = false;
  state.latePictures = 0;
  state.lateChecks = 0;
}

void ChangeRate(HighFpsState& state, double wanted) {
  const double base = BaseRate(state);
  ResetForChange(state);
  if (wanted == -1) {
    std::fprintf(stderr, "[high fps] unlocked pictures a second\n");
    state.rampTarget = 0;
    state.unlocked = true;
    state.rate = 0;
    // Counts four pictures to a 60 Hz blank. This serves the virtual clock; with a real clock
    // HighFpsStepsDue goes by elapsed time.
    state.stepRatio = state.config.multiplier * 0.25;
    // Starts the quiet time that HighFpsStopped measures at the switch, not at some older report.
    state.lastReportNs = static_cast<int64_t>(SteadyNow());
    SetDivisorOne();
    BlankPeriodOverride.store(0);
    // Set after the divisor and period are cleared; waiters are woken only if the mode really
    // changed.
    if (!PicturePaced.exchange(true)) WakeBlankWaiters();
    return;
  }
  std::fprintf(stderr, "[high fps] %.0f pictures a second\n", wanted);
  if (wanted <= base) {
    state.unlocked = false;
    state.rampTarget = 0;
    state.rate = 0;
    state.stepRatio = 1.0;
    LeaveUnlockedBlanks();
    BlankPeriodOverride.store(0);
    SetDivisorOne();
    return;
  }
  // Has to be read before unlocked and rate are overwritten below. The ramp is for a start from
  // the base rate; moving between two high rates is immediate.
  const bool wasOff = !Active(state);
  const bool ramp = wasOff && state.config.adaptive && RampMs() > 0;
  state.unlocked = false;
  LeaveUnlockedBlanks();
  state.rampTarget = ramp ? wanted : 0;
  state.rampStartNs = static_cast<int64_t>(SteadyNow());
  state.rampJustStarted = ramp;
  // The first eighth: from 60 towards 240 this starts at 60 + 180 * 0.125 = 82.5.
  state.rate = ramp ? base + (wanted - base) * 0.125 : wanted;
  ApplyRate(state, state.rate);
}

// Climbs an eighth of the way to the target every R/8 ms without a late present.
void RampStep(HighFpsState& state) {
  const int64_t now = static_cast<int64_t>(SteadyNow());
  // The baseline is taken on the first picture after the change, so presents that were late before
  // the ramp do not hold it back.
  if (state.rampJustStarted) {
    state.rampJustStarted = false;
    state.rampStepNs = now;
    state.rampLateAtStep = LatePresentCount.load();
    state.rampStage = 1;
  }
  const double base = BaseRate(state);
  const double ramp = RampMs();
  double next = state.rampTarget;
  // After eight ramp times the target is taken regardless of late presents: 4.8 s with the default
  // 600 ms. If RampMs turns 0 midway, this holds at once and ends the ramp.
  if (static_cast<double>(now - state.rampStartNs) / kNsPerMs >= 8 * ramp) {
    state.rampStage = 8;
  } else {
    if (static_cast<double>(now - state.rampStepNs) / kNsPerMs >= ramp * 0.125) {
      const uint64_t late = LatePresentCount.load();
      if (late == state.rampLateAtStep) ++state.rampStage;
      // The interval restarts even when the stage did not rise, so a late present costs one
      // eighth's wait (75 ms by default) and not the progress made.
      state.rampStepNs = now;
      state.rampLateAtStep = late;
    }
    if (state.rampStage < 8) {
      next = base + state.rampStage * (state.rampTarget - base) * 0.125;
    }
  }
  if (next > state.rate + 0.5) {
    state.rate = next;
    LeaveUnlockedBlanks();
    ApplyRate(state, state.rate);
  }
  // A target of 0 marks the ramp as finished; SettleRate compares with state.rate from here on.
  if (state.rampStage >= 8) state.rampTarget = 0;
}

void Stop() { HighFpsSetRate("the game's frames stopped"); }

}  // namespace

uint64_t SteadyNow() { return steadyClock(); }

int64_t GuestNow() {
  const GuestClock& clock = TheGuestClock();
  if (GuestClockIsVirtual()) return clock.virtualTime.load();
  return static_cast<int64_t>(SteadyNow()) - clock.realTimeOffset.load();
}

uint8_t* GuestBlock(uint32_t address, uint64_t size) {
  // The sum is taken in 64 bits, so an address near the top of the 32-bit range cannot wrap round
  // and pass as RAM.
  if (GuestRamBase != nullptr && uint64_t{address} + size <= kGuestRamBytes) {
    return GuestRamBase + address;
  }
  if (ScratchpadBase != nullptr && address >= kScratchpadStart &&
      uint64_t{address - kScratchpadStart} + size <= kScratchpadBytes) {
    return ScratchpadBase + (address - kScratchpadStart);
  }
  // GuestPointer takes a 32-bit size, and a larger one would be cut short by the cast.
  if (size > UINT32_MAX) return nullptr;
  return GuestPointer(address, static_cast<uint32_t>(size));
}

// Scans by hand before converting: "144 Hz" gives 144, ".5" gives 0.5, and "2e" gives 2 because an
// exponent without digits is left out. A sign or point alone gives 0.
double LeadingNumber(const std::string& text) {
  size_t end = 0;
  if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
  const size_t digitsStart = end;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  size_t digits = end - digitsStart;
  if (end < text.size() && text[end] == '.') {
    const size_t fractionStart = ++end;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    digits += end - fractionStart;
  }
  if (digits == 0) return 0;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    const size_t exponentDigits = exponent;
    while (exponent < text.size() && text[exponent] >= '0' && text[exponent] <= '9') ++exponent;
    if (exponent > exponentDigits) end = exponent;
  }
  // Only the scanned characters reach the conversion, so no "inf", "nan" or hex form is taken.
  return std::strtod(text.substr(0, end).c_str(), nullptr);
}

bool Environment(const char* name, std::string* value) {
  return platform::GetEnvironment(name, value);
}

void SettleRate(HighFpsState& state) {
  const double base = BaseRate(state);
  const double wanted = WantedRate(state);
  // During a ramp the target counts as the current rate. Comparing with the rate reached so far
  // would see a mismatch on each picture and restart the change.
  double current = base;
  if (state.unlocked) {
    current = -1;
  } else if (state.rampTarget > 0) {
    current = state.rampTarget;
  } else if (state.rate > 0) {
    current = state.rate;
  }
  // Pictures in a row whose wanted rate is off by half a picture a second or more; a single match
  // starts the count over.
  state.mismatch = std::fabs(wanted - current) >= 0.5 ? state.mismatch + 1 : 0;
  // Rises apply at once; a return to the base rate must hold for settlePictures pictures.
  const int32_t needed =
      wanted == -1 || wanted > base ? 1 : std::max(1, state.config.settlePictures);
  if (state.mismatch >= needed) ChangeRate(state, wanted);
  if (!state.unlocked && state.rampTarget > 0 && state.rate > 0) RampStep(state);
}

}  // namespace high_fps

using namespace high_fps;  // NOLINT: this file's own helpers

HighFpsState& TheHighFps() {
  static HighFpsState state;
  return state;
}

bool HighFpsActive() { return Active(TheHighFps()); }

void HighFpsTrack(const HighFpsTrackConfig& config) {
  HighFpsState& state = TheHighFps();
  state.config = config;
  if (state.config.defaultRate == nullptr) state.config.defaultRate = "60";
  state.configured = true;
  // Has to follow the assignment of config: the states are built from config.things and share its
  // indices.
  ResetThingStates(state);
}

// Takes note of one report from the game. Returns whether the tick counter moved since the last
// one, and true whenever high frame rate is inactive.
bool HighFpsLateReport(uint32_t tickCounter, uint32_t blanks) {
  HighFpsState& state = TheHighFps();
  state.picturesSinceReport.exchange(0);
  ++state.reports;
  state.lastReportNs = static_cast<int64_t>(SteadyNow());
  if (state.rate > 0 && !state.unlocked && state.config.adaptive) {
    const auto pictures = static_cast<int32_t>(2 * state.rate);  // two seconds of them
    if (++state.latePictures >= pictures) {
      const uint64_t count = LatePresentCount.load();
      // More than one in twenty late lowers the cap: at 120 a second the check spans 240 pictures,
      // and 13 late ones are enough.
      const uint64_t late = count - state.lateAtCheck;
      state.lateAtCheck = count;
      state.latePictures = 0;
      ++state.lateChecks;
      // The first check at a rate also counts the presents late while it was being reached.
      if (state.lateChecks > 1 && late * 20 > static_cast<uint64_t>(pictures)) {
        // The next multiple of 60 below the rate, but not below the base: 240 gives ceil(2.999999)
        // * 60 = 180, and 144 gives ceil(1.399999) * 60 = 120.
        state.cap = std::max(std::ceil(state.rate / 60.0 - 1.0 - 0.000001) * 60.0, BaseRate(state));
        std::fprintf(stderr,
                     "[high fps] %llu of %d pictures late at %.0f a second: %.0f until the game's "
                     "frames next stop\n",
                     static_cast<unsigned long long>(late), pictures, state.rate, state.cap);
      }
    }
  }
  const bool moved = !state.haveCounter || tickCounter != state.lastCounter;
  // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFF to 0 is 1 tick. The
  // first report after a reset counts as one.
  state.ticks = state.haveCounter ? tickCounter - state.lastCounter : 1;
  state.blanks = blanks;
  state.lastCounter = tickCounter;
  state.haveCounter = true;
  if (!Active(state)) {
    state.t = 1.0f;
    return true;
  }
  if (GuestClockIsVirtual() || (!state.config.clockSteps && !state.unlocked)) {
    // How far the game's steps are ahead of the picture. At a ratio of 0.5, a tick gives 1 - 0.5 =
    // 0.5 and t = 0.5; the next picture, without a tick, gives 0 - 0.5 + 0.5 = 0 and t = 1, the
    // newest step itself.
    const double x = static_cast<double>(state.ticks) -
                     static_cast<double>(blanks == 0 ? 1 : blanks) * state.stepRatio + state.phase;
    state.phase = x < 1 ? x : x - std::floor(x);
    state.phase = std::max(state.phase, 0.0);
    state.t = static_cast<float>(1.0 - state.phase);
  }
  return moved;
}

// Returns -1 when inactive, which is distinct from 0, a picture that owes no step.
int32_t HighFpsStepsDue(uint32_t ticks, int32_t max) {
  HighFpsState& state = TheHighFps();
  if (!Active(state)) return -1;
  int32_t count = 0;
  if (GuestClockIsVirtual() || (!state.unlocked && !state.config.clockSteps)) {
    state.accumulator += static_cast<double>(ticks == 0 ? 1 : ticks) * state.stepRatio;
    // With a ratio of 0.5 the sum goes from 1.0 to 1.5 (one step, 0.5 left), then to 1.0 (none),
    // then to 1.5 again. The small margin keeps rounding errors from adding a step. The count may
    // reach max + 1, which shows that more than max are due.
    while (state.accumulator > 1.000001 && count <= max) {
      state.accumulator -= 1;
      ++count;
    }
    if (count > max) {
      // The backlog is dropped instead of being carried into later pictures.
      state.accumulator = 1.0;
      return max;
    }
    return count;
  }
  const auto now = static_cast<uint64_t>(GuestNow());
  double owed = 0;
  // The first call, or a clock that went backwards, has no usable gap and owes exactly one step.
  if (state.stepsLastNs == 0 || now < state.stepsLastNs) {
    state.stepsLastNs = now;
    count = 1;
  } else {
    // A pause counts for at most 100 ms, about 6 steps at a multiplier of 1.
    const double gap = static_cast<double>(std::min<uint64_t>(now - state.stepsLastNs, 100000000));
    owed = gap / (1e9 / (state.config.multiplier * kStepRate)) + state.accumulator;
    state.stepsLastNs = now;
    // Pictures 10 ms apart owe 0.5994 of a step each: the first gives no step and t = 0.5994, the
    // second reaches 1.1988 and gives one step and t = 0.1988.
    while (owed >= 0.999999 && count <= max) {
      owed -= 1;
      ++count;
    }
  }
  state.accumulator = owed;
  if (count > max) {
    state.accumulator = 0;
    owed = 0;
    count = max;
  }
  state.t = static_cast<float>(std::clamp(owed, 0.0, 1.0));
  return count;
}

void HighFpsStopped() {
  HighFpsState& state = TheHighFps();
  if (!Active(state)) return;
  if (state.unlocked && !GuestClockIsVirtual()) {
    // No report yet, so there is no quiet time to measure.
    if (state.lastReportNs == 0) return;
    const double quietMs =
        static_cast<double>(static_cast<int64_t>(SteadyNow()) - state.lastReportNs) / kNsPerMs;
    if (quietMs > kStopFrameMs * std::max(1, state.config.stopFrames)) Stop();
    return;
  }
  // Pictures to one 60 Hz frame, so stopFrames means the same length of time at any rate: at 120,
  // two waits make a frame.
  const int64_t perPeriod =
      state.unlocked ? 4 : std::max<int64_t>(1, static_cast<int64_t>(state.rate / 60.0 + 0.5));
  const int32_t waits = state.picturesSinceReport.fetch_add(1) + 1;
  if (waits > perPeriod * state.config.stopFrames) Stop();
}

// Returns to the base rate at once, without waiting for settlePictures; the reason goes to the
// log.
void HighFpsSetRate(const char* reason) {
  HighFpsState& state = TheHighFps();
  if (!Active(state)) return;
  std::fprintf(stderr, "[high fps] %.0f pictures a second (%s)\n", BaseRate(state),
               reason != nullptr ? reason : "");
  state.cap = 0;
  state.rampTarget = 0;
  // The records of the blend are dropped, not played back: guest memory stays as it is, unlike in
  // ResetForChange.
  state.writes.clear();
  for (HighFpsThingState& thing : state.thingStates) thing.placed = false;
  state.unlocked = false;
  state.rate = 0;
  state.stepRatio = 1.0;
  ClearMatrixTables(state);
  state.accumulator = 1.0;
  state.stepsLastNs = 0;
  state.phase = 0;
  state.haveCounter = false;
  LeaveUnlockedBlanks();
  BlankPeriodOverride.store(0);
  SetDivisorOne();
}

void SetHighFpsSteadyClock(uint64_t (*clock)()) {
  steadyClock = clock != nullptr ? clock : &platform::MonotonicNs;
}

uint64_t HighFpsDrainCount() { return drains.load(); }

}  // namespace ps2host
