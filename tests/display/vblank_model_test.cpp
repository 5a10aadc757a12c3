// The vertical-blank model over synthetic stamp series: the fit, its trust and its resets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>

#include "display/vblank_watch.h"

namespace {

using ps2gpu::VblankWatch;

// Nanoseconds: 5 s, more than 32 bits can hold, and far enough from zero that the tests can also
// feed stamps a little before it.
constexpr uint64_t kStart = 5000000000ULL;
constexpr double k60 = 1e9 / 60;

// Feeds stamps and remembers the last one.
struct Series {
  VblankWatch watch;
  uint64_t last = 0;

  // AddSample, Count, BlankNumber and BaseTime are called with watch.lock held, Clock without it;
  // a new helper has to keep to the same split.
  void Add(uint64_t time, double nominal) {
    std::lock_guard<std::mutex> hold(watch.lock);
    watch.AddSample(time, nominal);
    last = time;
  }
  // n blanks of the period from `from`, blank i at from + i * period + jitter(i).
  void Blanks(uint64_t from, int n, double period, double nominal,
              const std::function<double(int)>& jitter = nullptr) {
    for (int i = 0; i < n; ++i) {
      // Each offset is worked out from i, not added up, so rounding to whole nanoseconds never
      // moves a stamp more than half a nanosecond from its place.
      const double offset = i * period + (jitter ? jitter(i) : 0.0);
      // With jitter the first offset can be negative. The cast then wraps modulo 2^64 and adding
      // `from` wraps back, so -5 still means 5 ns before `from`.
      Add(from + static_cast<uint64_t>(std::llround(offset)), nominal);
    }
  }
  bool Clock(uint64_t now, double* period, uint64_t* latest) {
    return watch.Clock(now, period, latest);
  }
  int Count() {
    std::lock_guard<std::mutex> hold(watch.lock);
    return watch.Count();
  }
  int64_t BlankNumber() {
    std::lock_guard<std::mutex> hold(watch.lock);
    return watch.BlankNumber();
  }
  uint64_t BaseTime() {
    std::lock_guard<std::mutex> hold(watch.lock);
    return watch.BaseTime();
  }
};

// A fixed pseudo-random sequence in [-1, 1].
double Noise(int i) {
  uint32_t x = static_cast<uint32_t>(i) * 2654435761u + 12345u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  x ^= x >> 15;
  // The remainder is 0 to 20000, so 0 gives -1, 10000 gives 0 and 20000 gives 1. The same i gives
  // the same jitter in every run, which makes a failure repeatable.
  return (static_cast<double>(x % 20001) - 10000.0) / 10000.0;
}

struct SteadyCase {
  const char* what;
  double period;
  double nominal;
  int blanks;
  double jitterNs;
  bool answers;
};

TEST(VblankModel, SteadySeries) {
  const SteadyCase cases[] = {
      {"60 Hz", k60, k60, 120, 0, true},
      {"59.94 Hz against a nominal 60 (whole hertz)", 1e9 / 59.94, k60, 120, 0, true},
      {"144 Hz", 1e9 / 144, 1e9 / 144, 300, 0, true},
      {"60 Hz with 0.4 ms of jitter", k60, k60, 240, 400000, true},
      {"no nominal refresh (Xvfb reports none)", k60, 0, 120, 0, true},
      {"59 blanks are not enough", k60, k60, 59, 0, false},
      {"3 ms of jitter is beyond the trusted error", k60, k60, 60, 3000000, false},
  };
  for (const SteadyCase& c : cases) {
    Series s;
    const double jitter = c.jitterNs;
    s.Blanks(kStart, c.blanks, c.period, c.nominal, [&](int i) { return jitter * Noise(i); });
    // An impossible period, so that the check below can tell that a refusing Clock left the output
    // alone.
    double period = -1;
    uint64_t latest = 0;
    ASSERT_EQ(s.Clock(s.last, &period, &latest), c.answers) << c.what;
    if (!c.answers) {
      EXPECT_EQ(period, -1) << c.what;
      continue;
    }
    // One part in a thousand, about 16.7 us at 60 Hz.
    EXPECT_NEAR(period, c.period, c.period * 1e-3) << c.what;
    // The latest blank is the fitted time of the last one, not the noisy stamp.
    const double ideal = static_cast<double>(kStart) + (c.blanks - 1) * c.period;
    EXPECT_NEAR(static_cast<double>(latest), ideal, c.jitterNs / 2 + 2) << c.what;
  }
}

TEST(VblankModel, AnOldFitStopsAnswering) {
  Series s;
  s.Blanks(kStart, 100, k60, k60);
  double period = 0;
  uint64_t latest = 0;
  // The limit of 250 ms is inclusive: at exactly that age the fit still answers, one nanosecond
  // later it does not.
  EXPECT_TRUE(s.Clock(s.last + 250000000, &period, &latest));
  EXPECT_FALSE(s.Clock(s.last + 250000001, &period, &latest));
}

TEST(VblankModel, ALateWakeIsDroppedButItsBlanksCount) {
  Series s;
  s.Blanks(kStart, 100, k60, k60);
  // Blanks are numbered from 0, so after 100 stamps the count is 100 and the number 99.
  const int count = s.Count();
  const int64_t number = s.BlankNumber();
  // 1.5 ms late: rounds to one blank, but lies off the fit.
  s.Add(s.last + static_cast<uint64_t>(k60 + 1500000), k60);
  EXPECT_EQ(s.Count(), count);
  EXPECT_EQ(s.BlankNumber(), number + 1);
  // The next good wake is on the grid, one more blank on.
  s.Add(kStart + static_cast<uint64_t>(std::llround(101 * k60)), k60);
  EXPECT_EQ(s.Count(), count + 1);
  EXPECT_EQ(s.BlankNumber(), number + 2);
  double period = 0;
  uint64_t latest = 0;
  EXPECT_TRUE(s.Clock(s.last, &period, &latest));
  // A least-squares line through these 101 stamps would move by nearly 900 ns per blank if the
  // late one were among them, so 10 ns shows that it was left out.
  EXPECT_NEAR(period, k60, 10);
}

TEST(VblankModel, ResetsStartAgainAtBlankZero) {
  struct ResetCase {
    const char* what;
    std::function<void(Series&)> after;  // what follows 100 good blanks
    bool resets;
  };
  const ResetCase cases[] = {
      {"a gap of 40 periods",
       [](Series& s) { s.Add(s.last + static_cast<uint64_t>(40 * k60), k60); }, true},
      {"a gap of 30 periods still counts on",
       [](Series& s) { s.Add(s.last + static_cast<uint64_t>(30 * k60), k60); }, false},
      {"the refresh changes to 144 Hz",
       [](Series& s) { s.Add(s.last + static_cast<uint64_t>(k60), 1e9 / 144); }, true},
      {"a 1 % refresh change keeps the model",
       [](Series& s) { s.Add(s.last + static_cast<uint64_t>(k60), k60 * 1.01); }, false},
      {"31 outliers in a row",
       [](Series& s) {
         // The phase jumps by 2 ms: every later wake lies off the old fit.
         const uint64_t from = s.last + static_cast<uint64_t>(k60 + 2000000);
         // The 31st stamp is the one that resets. A reset one stamp earlier would leave a count of
         // 2 and a base time before s.last, and the checks below would fail.
         s.Blanks(from, 31, k60, k60);
       },
       true},
      {"30 outliers in a row are only dropped",
       [](Series& s) {
         const uint64_t from = s.last + static_cast<uint64_t>(k60 + 2000000);
         s.Blanks(from, 30, k60, k60);
       },
       false},
  };
  for (const ResetCase& c : cases) {
    Series s;
    s.Blanks(kStart, 100, k60, k60);
    c.after(s);
    if (c.resets) {
      // The stamp that causes the reset is itself the first sample of the new model, hence one
      // sample, number 0 and its own time as the base.
      EXPECT_EQ(s.Count(), 1) << c.what;
      EXPECT_EQ(s.BlankNumber(), 0) << c.what;
      EXPECT_EQ(s.BaseTime(), s.last) << c.what;
      double period = 0;
      uint64_t latest = 0;
      EXPECT_FALSE(s.Clock(s.last, &period, &latest)) << c.what;
    } else {
      // An accepted stamp raises the count to 101, dropped ones leave it at 100. The number grows
      // in both cases, since dropped wakes still count their blanks.
      EXPECT_GE(s.Count(), 100) << c.what;
      EXPECT_GT(s.BlankNumber(), 99) << c.what;
    }
  }
}

TEST(VblankModel, AStampThatDoesNotMoveOnIsIgnored) {
  Series s;
  s.Blanks(kStart, 70, k60, k60);
  const int count = s.Count();
  const int64_t number = s.BlankNumber();
  // An equal stamp, then an older one. The times are unsigned, so a plain difference for the older
  // one would wrap to a huge gap and look like a reason to reset.
  s.Add(s.last, k60);
  s.Add(s.last - 1000, k60);
  EXPECT_EQ(s.Count(), count);
  EXPECT_EQ(s.BlankNumber(), number);
}

TEST(VblankModel, TheRingKeepsTheLast240) {
  Series s;
  // 1000 blanks whose period drifts: the fit follows the recent ones.
  s.Blanks(kStart, 500, k60, k60);
  // The second run begins one of its own periods after the last stamp, so the change of rate
  // brings no jump in phase.
  s.Blanks(s.last + static_cast<uint64_t>(k60 * 1.005), 500, k60 * 1.005, k60);
  EXPECT_EQ(s.Count(), VblankWatch::kSamples);
  double period = 0;
  uint64_t latest = 0;
  ASSERT_TRUE(s.Clock(s.last, &period, &latest));
  // Within 1 ns of the new period, which leaves no room for samples from the first 500 blanks in
  // the fit.
  EXPECT_NEAR(period, k60 * 1.005, 1);
}

}  // namespace
