// The window's listeners of the display's presents: late and dropped pictures for the picture
// pacing, the refresh grid summary, and the refresh lead from the GPU's completion times.

#include "display/presentation_listeners.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <string>

#include "diagnostics/profile_trace.h"
#include "diagnostics/thread_registry.h"
#include "display/host_window.h"
#include "guest/picture_pacing.h"
#include "guest/vblank.h"
#include "platform/process.h"
#include "settings/settings.h"

namespace ps2host {

namespace {

// 16.683 ms, the period of a 59.94 Hz refresh.
constexpr int64_t kBlankPeriodNs = 16683000;
constexpr uint32_t kSummaryPictures = 600;
constexpr double kFarNs = 1e18;
constexpr uint64_t kLatencyWindowNs = 2000000000ull;

struct Environment {
  bool refreshLog = false;
  bool leadForcedOff = false;
};

Environment ReadEnvironment() {
  Environment environment;
  std::string value;
  environment.refreshLog = platform::GetEnvironment("PS2HOST_REFRESH_LOG", &value);
  // Only a value starting with '0' forces the lead off; an empty or different value leaves it
  // allowed.
  environment.leadForcedOff =
      platform::GetEnvironment("PS2HOST_REFRESH_LEAD", &value) && !value.empty() && value[0] == '0';
  return environment;
}

// Read once; tests read it again through the reset.
Environment& TheEnvironment() {
  // Handed out by reference so that the test reset can overwrite it in place.
  static Environment environment = ReadEnvironment();
  return environment;
}

struct RefreshStatistics {
  double nearest = kFarNs;
  double previousRefresh = 0;
  uint32_t pictures = 0;
  uint32_t doubled = 0;
  int32_t skipped = 0;
};

struct LatencyEntry {
  uint64_t done;
  uint64_t blankToDone;
};

// The window and leadOn carry over from frame to frame and decide the lead; the sums and the
// picture count serve only the log and restart after each summary.
struct LatencyStatistics {
  std::deque<LatencyEntry> window;
  bool leadOn = false;
  double lastLead = 0;
  double shownSum = 0;
  double longestShown = 0;
  double doneSum = 0;
  uint32_t pictures = 0;
};

// Each listener's statistics have one writer (the thread the display calls it on).
uint64_t previousShown = 0;
RefreshStatistics refresh;
LatencyStatistics latency;
std::atomic<bool (*)(double*, uint64_t*)> clockSource{nullptr};

bool ScreenClock(double* period, uint64_t* blank) {
  if (auto* clock = clockSource.load()) return clock(period, blank);
  ps2gpu::Display* display = TheDisplay();
  return display != nullptr && display->VblankClock(period, blank);
}

int64_t PicturePeriodNs() {
  // A multiple of 2 or more wins over the override: 2 gives 16683000 / 2 = 8341500 ns.
  const uint32_t divisor = BlankMultiple.load();
  if (divisor >= 2) return kBlankPeriodNs / divisor;
  const int64_t period = BlankPeriodOverride.load();
  return period > 0 ? period : kBlankPeriodNs;
}

// Time since the screen's blank before t.
double SinceBlank(double t, double blank, double period) {
  // Floor, unlike truncation, also handles times before the blank: with period 10 and blank 100, t
  // = 95 gives -5 + 10 = 5. The result stays within one period.
  const double x = t - blank;
  return x - std::floor(x / period) * period;
}

}  // namespace

// Counts late pictures only while PicturePaced is off. A drop counts at once and leaves
// previousShown alone, so the next gap is measured from the last picture really shown.
void PacedPresentListener(uint64_t dueNs, uint64_t shownNs, bool dropped) {
  if (dropped) {
    ProfilePictureDropped(dueNs);
    if (!PicturePaced.load()) LatePresentCount.fetch_add(1);
    return;
  }
  thread_local bool named = false;
  // The flag is per thread, so each thread that presents registers its name once.
  if (!named) {
    RegisterThread("present");
    named = true;
  }
  ProfilePresent(dueNs, shownNs);
  if (previousShown != 0 && !PicturePaced.load()) {
    const int64_t period = PicturePeriodNs();
    // Late means more than one and a half periods after the previous picture, about 25.02 ms at
    // the default period. The signed cast keeps a time that runs backwards from looking like a
    // huge gap.
    if (static_cast<int64_t>(shownNs - previousShown) > period * 3 / 2) {
      LatePresentCount.fetch_add(1);
    }
  }
  previousShown = shownNs;
}

void RefreshListener(uint64_t presentNs) {
  if (!TheEnvironment().refreshLog) return;
  double period = 0;
  uint64_t blank = 0;
  if (!ScreenClock(&period, &blank) || period <= 0) return;
  const double t = static_cast<double>(presentNs);
  const double since = SinceBlank(t, static_cast<double>(blank), period);
  // The first blank after the present, taken as the refresh this picture lands on.
  const double next = t + (period - since);
  refresh.nearest = std::min({refresh.nearest, since, period - since});
  if (refresh.previousRefresh > 0) {
    // Refreshes since the previous picture's: 1 is regular, 3 means two went without a picture,
    // and 0 means two pictures shared one.
    const double n = std::round((next - refresh.previousRefresh) / period);
    if (n >= 1) {
      refresh.skipped += static_cast<int32_t>(n) - 1;
    } else {
      refresh.doubled += 1;
    }
  }
  refresh.previousRefresh = next;
  if (++refresh.pictures < kSummaryPictures) return;
  const PublishedRefreshLock& lock = TheRefreshLock();
  const bool locked = lock.locked.load() && lock.period.load() > 0;
  std::fprintf(stderr,
               "[refresh] %u pictures on a %.4f ms refresh: %u to a refresh that had one, %u "
               "refreshes without one; nearest a blank %.2f ms; blanks %s\n",
               refresh.pictures, period / 1e6, refresh.doubled,
               static_cast<unsigned>(refresh.skipped), refresh.nearest / 1e6,
               locked ? "locked to the screen's" : "by the processor's clock");
  // previousRefresh is kept, so the first picture of the next summary is still compared with the
  // last of this one.
  refresh.pictures = 0;
  refresh.doubled = 0;
  refresh.skipped = 0;
  refresh.nearest = kFarNs;
}

void LatencyListener(uint64_t blankNs, uint64_t doneNs) {
  // Keeps the unsigned subtraction below from wrapping.
  if (doneNs <= blankNs) return;
  const uint64_t blankToDone = doneNs - blankNs;
  double period = 0;
  uint64_t screenBlank = 0;
  if (!ScreenClock(&period, &screenBlank) || period <= 0) return;

  latency.window.push_back({doneNs, blankToDone});
  // Drops entries that finished over two seconds before this one. The entry just added stays, so
  // the average never divides by zero.
  while (!latency.window.empty() && latency.window.front().done + kLatencyWindowNs < doneNs) {
    latency.window.pop_front();
  }
  double sum = 0;
  uint64_t largest = 0;
  for (const LatencyEntry& entry : latency.window) {
    // Each latency is rounded up to whole refreshes, as a finished frame waits for the next one:
    // 20 ms on a 16.683 ms period counts as 33.366 ms.
    sum += std::ceil(static_cast<double>(entry.blankToDone) / period) * period;
    largest = std::max(largest, entry.blankToDone);
  }
  double average = sum / static_cast<double>(latency.window.size());
  // The slowest recent frame plus a tenth and one millisecond: 20 ms gives 23 ms. The lead pays
  // off only if the average exceeds this.
  const double limit = static_cast<double>(largest) * 1.1 + 1e6;
  // Once on, the lead stays until the average falls a millisecond further.
  if (!latency.leadOn) average -= 1e6;
  latency.leadOn = average > limit;
  // Only the part beyond whole periods matters to a repeating blank: 23 ms on a 16.683 ms period
  // leaves 6.317 ms.
  const double lead = latency.leadOn ? std::fmod(limit, period) : 0;
  latency.lastLead = lead;

  uint64_t word = 0;
  // The published lead stays 0 while frame_pacing is on, its default, or the environment forces it
  // off. The computed value remains in lastLead either way.
  if (!TheEnvironment().leadForcedOff && !Settings::GetBool("frame_pacing", true)) {
    word = static_cast<uint64_t>(lead);
  }
  RefreshLeadNs.store(word);

  if (!TheEnvironment().refreshLog) return;
  const double done = static_cast<double>(doneNs);
  // From the frame's own blank to the first screen blank after the GPU finished.
  const double shown = done + period - SinceBlank(done, static_cast<double>(screenBlank), period) -
                       static_cast<double>(blankNs);
  latency.shownSum += shown;
  latency.longestShown = std::max(latency.longestShown, shown);
  latency.doneSum += static_cast<double>(blankToDone);
  if (++latency.pictures < kSummaryPictures) return;
  const double pictures = static_cast<double>(latency.pictures);
  std::fprintf(stderr,
               "[latency] %u pictures: blank to shown %.2f ms (longest %.2f), blank to done on the "
               "GPU %.2f ms; the blanks' lead %.2f ms\n",
               latency.pictures, latency.shownSum / pictures / 1e6, latency.longestShown / 1e6,
               latency.doneSum / pictures / 1e6, lead / 1e6);
  latency.shownSum = latency.longestShown = latency.doneSum = 0;
  latency.pictures = 0;
}

void InstallPresentationListeners(ps2gpu::Display& display) {
  display.SetPresentListener(PacedPresentListener);
  if (TheEnvironment().refreshLog) display.SetRefreshListener(RefreshListener);
  display.SetLatencyListener(LatencyListener);
}

void SetListenerClockForTesting(bool (*clock)(double*, uint64_t*)) { clockSource.store(clock); }

// Does not touch the clock source, so a test that replaced it must set it back to null itself.
void ResetPresentationListenersForTesting() {
  TheEnvironment() = ReadEnvironment();
  previousShown = 0;
  refresh = RefreshStatistics{};
  latency = LatencyStatistics{};
  LatePresentCount.store(0);
  RefreshLeadNs.store(0);
}

double LastComputedLeadForTesting() { return latency.lastLead; }

}  // namespace ps2host
