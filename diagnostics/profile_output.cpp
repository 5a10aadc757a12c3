/*
 * Turns the timelines and the pacing log of a finished run into a JSON trace file and a text
 * summary. WriteProfile ends the recording, takes both mutexes and finds the earliest event start,
 * which is time zero for both outputs. The summary measures the intervals between shown pictures,
 * picks those that were late against the recent blanks, and for the longest of them adds up what
 * the threads were doing. Times come in as nanoseconds; the trace uses microseconds, the summary
 * milliseconds and seconds.
 */
#include "diagnostics/profile_output.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/profile_trace.h"

namespace ps2host {
namespace {

constexpr size_t kMostHitches = 12;
constexpr size_t kMostBusyKeys = 5;
constexpr double kLateTypicalMs = 4.0;
constexpr double kLateFactor = 1.5;
constexpr size_t kTypicalDifferences = 8;
constexpr const char* kTraceViewer = "https://ui.perfetto.dev";

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Only backslashes and double quotes are escaped in thread names.
std::string Escaped(const std::string& name) {
  std::string text;
  for (const char c : name) {
    if (c == '\\' || c == '"') text.push_back('\\');
    text.push_back(c);
  }
  return text;
}

void WriteTrace(const std::vector<ThreadTimeline*>& timelines, uint64_t origin) {
  FilePtr file(std::fopen(ProfilePath().c_str(), "w"), &std::fclose);
  if (!file) return;
  std::FILE* out = file.get();
  std::fputs("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n", out);
  for (size_t i = 0; i < timelines.size(); ++i) {
    const ThreadTimeline& timeline = *timelines[i];
    // The trace's thread number is the place in the registry plus one; the metadata record below
    // ties it to the thread's name.
    const int tid = static_cast<int>(i + 1);
    // This record comes first for its thread, so the event records can all start with a comma;
    // just the very first record of the file goes without.
    std::fprintf(out,
                 "%s{\"ph\":\"M\",\"name\":\"thread_name\",\"pid\":1,\"tid\":%d,\"args\":{"
                 "\"name\":\"%s\"}}",
                 i == 0 ? "" : ",\n", tid, Escaped(timeline.Name()).c_str());
    const uint64_t count = timeline.Count();
    for (uint64_t e = 0; e < count; ++e) {
      const ProfileEvent event = timeline.At(e);
      // Nanoseconds since the origin, as microseconds: a start of 5,000,000 with an origin of
      // 2,000,000 gives 3000.000.
      const double ts = static_cast<double>(event.start - origin) / 1000.0;
      if (event.end == event.start) {
        std::fprintf(out,
                     ",\n{\"ph\":\"i\",\"s\":\"t\",\"name\":\"%s\",\"pid\":1,\"tid\":%d,\"ts\":%.3f,"
                     "\"args\":{\"value\":%llu}}",
                     event.name, tid, ts, static_cast<unsigned long long>(event.value));
      } else {
        std::fprintf(out,
                     ",\n{\"ph\":\"X\",\"name\":\"%s\",\"pid\":1,\"tid\":%d,\"ts\":%.3f,\"dur\":%.3f}",
                     event.name, tid, ts, static_cast<double>(event.end - event.start) / 1000.0);
      }
    }
  }
  std::fputs("\n]}\n", out);
}

// Takes a sorted, non-empty list; for an empty one n - 1 would wrap. Four values with q 0.5 give
// index 2, the upper of the middle two, and ten with q 0.999 give index 9. The min keeps q near 1
// inside the list.
double Quantile(const std::vector<double>& sorted, double q) {
  const size_t n = sorted.size();
  return sorted[std::min(n - 1, static_cast<size_t>(q * static_cast<double>(n)))];
}

// The median of the latest blank-to-blank differences ending at or before end, or the run's
// median when fewer than three blanks came by then.
double TypicalFrameMs(const std::vector<uint64_t>& blanks, uint64_t end, double median) {
  // k counts the blanks at or before end. The binary search needs the blank times in ascending
  // order.
  const size_t k = static_cast<size_t>(std::upper_bound(blanks.begin(), blanks.end(), end) -
                                       blanks.begin());
  if (k < 3) return median;
  // k blanks have k - 1 differences between them. With k = 5 there are four, taken from the newest
  // pair backwards, and the result is the third smallest.
  const size_t m = std::min(k - 1, kTypicalDifferences);
  std::vector<double> differences;
  for (size_t j = 0; j < m; ++j) {
    differences.push_back(static_cast<double>(blanks[k - 1 - j] - blanks[k - 2 - j]) / 1e6);
  }
  std::sort(differences.begin(), differences.end());
  return differences[m / 2];
}

struct LateInterval {
  uint64_t end;
  double lengthMs;
};

void PrintBusyThen(const LateInterval& late, const std::vector<ThreadTimeline*>& timelines,
                   const PacingLog& pacing, double median, uint64_t origin) {
  std::fprintf(stderr, "  at %.3f s: %.1f ms; busy then:",
               static_cast<double>(late.end - origin) / 1e9, late.lengthMs);
  const uint64_t e = late.end;
  // The window reaches one median frame further back than the late interval, to take in work begun
  // for the frame before: 50 ms late with a median of 16.7 looks at the last 66.7 ms.
  const uint64_t span = static_cast<uint64_t>(late.lengthMs * 1e6) +
                        static_cast<uint64_t>(median * 1e6);
  // Stops at zero, as the unsigned difference would otherwise wrap to a huge start and leave no
  // event inside.
  const uint64_t w = e > span ? e - span : 0;
  std::map<std::string, double> totals;
  for (const ThreadTimeline* timeline : timelines) {
    const uint64_t count = timeline->Count();
    for (uint64_t i = 0; i < count; ++i) {
      const ProfileEvent event = timeline->At(i);
      if (event.end == event.start || event.start >= e || event.end <= w) continue;
      if (std::strcmp(event.name, kProfileIdle) == 0) continue;
      // Just the part inside the window counts: with a window from 100 to 166 ms, an event from 90
      // to 120 adds 20. Overlapping events with different names count in full under each name, so
      // the sums can exceed the window.
      const uint64_t overlap = std::min(event.end, e) - std::max(event.start, w);
      totals[timeline->Name() + ": " + event.name] += static_cast<double>(overlap) / 1e6;
    }
  }
  std::vector<std::pair<std::string, double>> keys(totals.begin(), totals.end());
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  for (size_t i = 0; i < keys.size() && i < kMostBusyKeys; ++i) {
    std::fprintf(stderr, " %s %.1f ms;", keys[i].first.c_str(), keys[i].second);
  }
  const std::vector<uint64_t>& blank = pacing.blankTimes;
  const std::vector<uint64_t>& cpu = pacing.processorTimes;
  // u - 1 is the last blank at or before the window's start and p the first at or after its end.
  // Processor time is known at blanks alone, so the measured stretch is widened to them: 90 ms of
  // processor time over 60 ms is 1.50 cores.
  const size_t u = static_cast<size_t>(std::upper_bound(blank.begin(), blank.end(), w) -
                                       blank.begin());
  const size_t p = static_cast<size_t>(std::lower_bound(blank.begin(), blank.end(), e) -
                                       blank.begin());
  // Skips the figure when no blank encloses the window on one side, or when the processor time did
  // not grow, which the unsigned subtraction could not express.
  if (u > 0 && p < blank.size() && p < cpu.size() && cpu[p] > cpu[u - 1]) {
    std::fprintf(stderr, " process: %.2f cores",
                 static_cast<double>(cpu[p] - cpu[u - 1]) /
                     static_cast<double>(blank[p] - blank[u - 1]));
  }
  std::fputs("\n", stderr);
}

// False when there was nothing to measure and the summary stopped early.
bool PrintPacingSummary(const std::vector<ThreadTimeline*>& timelines, const PacingLog& pacing,
                        uint64_t origin) {
  std::vector<uint64_t> shown;
  unsigned dropped = 0;
  for (const PacingPresentation& presentation : pacing.presentations) {
    if (presentation.dropped != 0) {
      ++dropped;
    } else {
      shown.push_back(presentation.shown);
    }
  }
  // The differences below are unsigned, so the times must ascend whatever order the presentations
  // were logged in.
  std::sort(shown.begin(), shown.end());
  std::fputs("\n=== frame pacing (PS2HOST_PROFILE) ===\n", stderr);
  std::fprintf(stderr, "%zu blanks, %zu pictures shown, %u dropped before they were shown, %zu "
                       "blanks lost by the EE\n",
               pacing.blankTimes.size(), shown.size(), dropped, pacing.lostBlanks.size());

  // A single picture makes no interval, so the blanks then stand in for the pictures.
  const std::vector<uint64_t>& source = shown.size() >= 2 ? shown : pacing.blankTimes;
  if (shown.size() < 2) {
    std::fputs("no pictures shown (no window, or the software GS's): the blanks alone\n", stderr);
  }
  std::vector<double> intervals;
  for (size_t j = 0; j + 1 < source.size(); ++j) {
    intervals.push_back(static_cast<double>(source[j + 1] - source[j]) / 1e6);
  }
  if (intervals.empty()) return false;
  // A sorted copy, because intervals must keep its time order: entry j ends at source[j + 1].
  std::vector<double> sorted = intervals;
  std::sort(sorted.begin(), sorted.end());
  const double median = Quantile(sorted, 0.5);
  std::fprintf(stderr, "interval: median %.2f ms, 95%% %.2f, 99%% %.2f, 99.9%% %.2f, longest %.2f\n",
               median, Quantile(sorted, 0.95), Quantile(sorted, 0.99), Quantile(sorted, 0.999),
               sorted.back());

  unsigned lateCount = 0;
  unsigned repeats = 0;
  std::vector<LateInterval> late;
  for (size_t j = 0; j < intervals.size(); ++j) {
    const uint64_t end = source[j + 1];
    const double typical = TypicalFrameMs(pacing.blankTimes, end, median);
    // With a typical frame of 16.7 ms an interval is late above 25.05 ms. Where the typical frame
    // is 4 ms or less, none is called late.
    if (!(typical > kLateTypicalMs && intervals[j] > kLateFactor * typical)) continue;
    ++lateCount;
    // The interval in whole frames, rounded, less the one that was due: 50 ms at 16.7 is 2.99,
    // rounds to 3 and adds 2. A late interval exceeds 1.5 frames, so it adds at least 1.
    repeats += static_cast<unsigned>(static_cast<int>(intervals[j] / typical + 0.5) - 1);
    late.push_back(LateInterval{end, intervals[j]});
  }
  std::fprintf(stderr, "frames shown late: %u (%u frames' time the picture repeated)\n", lateCount,
               repeats);
  std::stable_sort(late.begin(), late.end(),
                   [](const LateInterval& a, const LateInterval& b) {
                     return a.lengthMs > b.lengthMs;
                   });
  for (size_t i = 0; i < late.size() && i < kMostHitches; ++i) {
    PrintBusyThen(late[i], timelines, pacing, median, origin);
  }
  return true;
}

}  // namespace

void WriteProfile() {
  if (!ProfileEnabled()) return;
  // Ended before the locks are taken, so recorders that check from here on append nothing more.
  StopProfileRecording();
  std::lock_guard profileLock(ProfileMutex());
  std::lock_guard pacingLock(PacingMutex());
  const std::vector<ThreadTimeline*>& timelines = ProfileRegistry();
  // The largest value marks that no event was found, which ends the work before a file is opened.
  uint64_t origin = std::numeric_limits<uint64_t>::max();
  for (const ThreadTimeline* timeline : timelines) {
    const uint64_t count = timeline->Count();
    for (uint64_t i = 0; i < count; ++i) origin = std::min(origin, timeline->At(i).start);
  }
  if (origin == std::numeric_limits<uint64_t>::max()) {
    std::fputs("[profile] nothing recorded (PS2HOST_PROFILE_FROM past the run's end?)\n", stderr);
    return;
  }
  WriteTrace(timelines, origin);
  if (!PrintPacingSummary(timelines, Pacing(), origin)) return;
  std::fprintf(stderr, "the timeline: %s (%s)\n", ProfilePath().c_str(), kTraceViewer);
}

}  // namespace ps2host
