// The sampler on a known workload (checked against addr2line), its periods and its end with the
// watched thread, and the report's sections from hand-made samples.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/sample_report.h"
#include "diagnostics/sampler.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/thread_capture.h"
#include "tests/diagnostics/crash_test_support.h"
#include "tests/diagnostics/parked_thread.h"

// The workload's functions, outside any namespace so that their names are short.
[[gnu::noinline]] void BusyLeaf() {
  volatile int sink = 0;
  for (int i = 0; i < 3 * 400000; ++i) sink = sink + 1;
}
[[gnu::noinline]] void OtherLeaf() {
  volatile int sink = 0;
  for (int i = 0; i < 400000; ++i) sink = sink + 1;
}
[[gnu::noinline]] void BusyMiddle() {
  BusyLeaf();
  asm volatile("" ::: "memory");
}

// Hand-made samples at addresses of these functions.
[[gnu::noinline]] void SampleA() { asm volatile("nop; nop; nop; nop; nop; nop; nop; nop"); }
[[gnu::noinline]] void SampleB() { asm volatile("nop; nop; nop; nop; nop; nop; nop; nop"); }
[[gnu::noinline]] void SampleC() { asm volatile("nop; nop; nop; nop; nop; nop; nop; nop"); }

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunProcess;

// Samples a worker thread that runs the workload for spanMs, then ends; answers the report.
std::string SampleWorkload(const char* periodUs, int spanMs, bool active = true,
                           const std::function<void(unsigned long)>& during = nullptr) {
  ClearSampler();
  TheSampleTargets().active.store(active);
  platform::SetEnvironment("PS2HOST_SAMPLE_US", periodUs);
  std::atomic<bool> stop{false};
  std::atomic<unsigned long> id{0};
  std::thread worker([&stop, &id] {
    id.store(platform::CurrentThreadId());
    StartSampler();
    while (!stop.load(std::memory_order_relaxed)) {
      OtherLeaf();
      BusyMiddle();
    }
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(spanMs);
  while (id.load() == 0) std::this_thread::yield();
  if (during) during(id.load());
  std::this_thread::sleep_until(end);
  stop.store(true);
  worker.join();
  platform::SetEnvironment("PS2HOST_SAMPLE_US", nullptr);
  // The sampler notices that its thread has ended and hands its samples over by itself.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(TheSampler().mutex);
      if (!TheSampler().times.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return SampleReport(30);
}

size_t SampleCount(const std::string& report) {
  std::smatch match;
  if (!std::regex_search(report, match, std::regex(R"(sample: (\d+) samples \(1 ms apart\))"))) {
    return 0;
  }
  return std::stoul(match[1].str());
}

// The lines of a section, up to the next section header.
std::vector<std::string> Section(const std::string& report, const std::string& header) {
  std::vector<std::string> lines;
  const size_t at = report.find(header);
  if (at == std::string::npos) return lines;
  std::istringstream stream(report.substr(at + header.size()));
  std::string line;
  while (std::getline(stream, line) && line.rfind("  ", 0) == 0 &&
         line.find('%') != std::string::npos) {
    lines.push_back(line);
  }
  return lines;
}

double Share(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    if (line.find(name) != std::string::npos) return std::stod(line.substr(0, line.find('%')));
  }
  return 0;
}

std::string Addr2Line(const std::string& offset) {
  const testing::ProcessRun run =
      RunProcess({"addr2line", "-f", "-C", "-e", fs::read_symlink("/proc/self/exe"), offset});
  return run.output;
}

// perf's sample counts of the two leaves, from its own samples of the thread; empty when perf may
// not sample here.
std::map<std::string, int> PerfCounts(unsigned long thread) {
  const std::string data = ::testing::TempDir() + "/sampler_perf.data";
  RunProcess({"perf", "record", "-q", "-e", "cpu-clock:u", "-t", std::to_string(thread), "-o", data,
              "--", "sleep", "0.5"});
  const testing::ProcessRun report =
      RunProcess({"perf", "report", "-i", data, "--stdio", "--sort", "sym", "-n"});
  std::map<std::string, int> counts;
  std::istringstream lines(report.output);
  std::string line;
  const std::regex entry(R"(^\s*[0-9.]+%\s+(\d+)\s+\[\.\]\s+(BusyLeaf|OtherLeaf))");
  while (std::getline(lines, line)) {
    std::smatch match;
    if (std::regex_search(line, match, entry)) counts[match[2].str()] = std::stoi(match[1].str());
  }
  return counts;
}

// How many independent samples the sampler's samples are worth. A thread that does not run between
// two samples is found where it was, so on a loaded machine samples come in runs at one address;
// each run weighs as one sample of its length (Kish's effective sample size).
double EffectiveSamples(const Sampler& sampler) {
  double sum = 0;
  double squares = 0;
  size_t run = 0;
  for (size_t i = 0; i < sampler.times.size(); ++i) {
    ++run;
    const bool ends = i + 1 == sampler.times.size() ||
                      sampler.frames[(i + 1) * kSampleFrames] != sampler.frames[i * kSampleFrames];
    if (!ends) continue;
    sum += static_cast<double>(run);
    squares += static_cast<double>(run) * static_cast<double>(run);
    run = 0;
  }
  return squares == 0 ? 0 : sum * sum / squares;
}

TEST(Sampler, RanksAKnownWorkloadAsAddr2LineNamesIt) {
  std::map<std::string, int> perf;
  const std::string report = SampleWorkload(
      "200", 800, true, [&perf](unsigned long thread) { perf = PerfCounts(thread); });
  ASSERT_GT(SampleCount(report), 100u) << report;
  const std::vector<std::string> self = Section(report, "  self:\n");
  ASSERT_GE(self.size(), 2u) << report;
  if (testing::kSignalsHeldBack) GTEST_SKIP() << "samples do not show where the thread ran";
  EXPECT_THAT(self, ::testing::Contains(HasSubstr("BusyLeaf()  <- BusyMiddle()"))) << report;
  EXPECT_THAT(self, ::testing::Contains(HasSubstr("OtherLeaf()"))) << report;
  const double busy = Share(self, "BusyLeaf");
  const double other = Share(self, "OtherLeaf");
  const std::vector<std::string> total =
      Section(report, "  total (anywhere in the eight frames):\n");
  EXPECT_GE(Share(total, "BusyMiddle"), busy - 0.05) << report;
  // BusyLeaf's share of the two leaves against perf's of the same thread meanwhile, within 4.5
  // standard errors of both. The work is written 3:1, but a loaded machine runs it otherwise
  // (perf has seen 1.74 and 5.3); without perf it is held to 3:1 with that much room.
  Sampler& sampler = TheSampler();
  const double leaves = (busy + other) / 100;
  const double samples = EffectiveSamples(sampler) * leaves;
  const double share = busy / (busy + other);
  double expected = 0.75;
  double error = share * (1 - share) / samples;
  double room = 0.15;
  if (perf.count("BusyLeaf") && perf.count("OtherLeaf")) {
    const int perfSamples = perf["BusyLeaf"] + perf["OtherLeaf"];
    expected = static_cast<double>(perf["BusyLeaf"]) / perfSamples;
    error += expected * (1 - expected) / perfSamples;
    room = 0.03;
  } else {
    std::printf("perf could not sample the thread here; the share is held to 3:1\n");
  }
  const double bound = 4.5 * std::sqrt(error) + room;
  std::printf(
      "BusyLeaf's share of the leaves %.3f, expected %.3f within %.3f (%.0f samples' worth)\n",
      share, expected, bound, samples);
  EXPECT_NEAR(share, expected, bound) << report;

  // The raw offsets of the same samples name the same functions and lines.
  const fs::path raw = fs::path(::testing::TempDir()) / "samples.raw";
  const std::string said = ReportSamples(
      {sampler.frames, sampler.times, sampler.guest, sampler.spans}, 30, raw.c_str(), nullptr);
  EXPECT_THAT(said, HasSubstr("samples into " + raw.string()));
  std::ifstream file(raw);
  std::map<std::string, int> innermost;
  std::map<std::string, int> callers;
  std::string line;
  size_t lines = 0;
  while (std::getline(file, line)) {
    ++lines;
    std::istringstream words(line);
    std::vector<std::string> offsets((std::istream_iterator<std::string>(words)),
                                     std::istream_iterator<std::string>());
    ASSERT_EQ(offsets.size(), 8u) << line;
    ++innermost[offsets[0]];
    if (offsets[1] != "0") ++callers[offsets[1]];
  }
  EXPECT_EQ(lines, SampleCount(report));
  const auto top =
      std::max_element(innermost.begin(), innermost.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  // Under load a run of samples at one address of either leaf can be the most taken.
  const std::string named = Addr2Line("0x" + top->first);
  EXPECT_THAT(named, ::testing::ContainsRegex("(BusyLeaf|OtherLeaf)\\(\\)")) << named;
  // addr2line's "file:line" of that address is among the report's source lines.
  std::smatch match;
  ASSERT_TRUE(std::regex_search(named, match, std::regex(R"(([^/\n]+:\d+))"))) << named;
  const std::vector<std::string> byLine =
      Section(report, "  by source line (where it was running):\n");
  ASSERT_FALSE(byLine.empty());
  EXPECT_THAT(report, HasSubstr(match[1].str())) << named << report;
  EXPECT_THAT(report, HasSubstr("sampler_test.cpp"));
}

TEST(Sampler, PeriodsFromTheVariable) {
  struct Case {
    const char* text;
    uint64_t periodUs;
  };
  const Case cases[] = {{nullptr, 1000}, {"5", 10},   {"10", 10}, {"11", 11}, {"1500", 1500},
                        {"2000", 2000},  {"abc", 10}, {"", 10},   {"-5", 10}, {"12x", 10}};
  for (const Case& c : cases)
    EXPECT_EQ(SamplePeriodUs(c.text), c.periodUs) << (c.text ? c.text : "unset");
}

// The shortest time between samples: a sleep never ends early, and however loaded the machine,
// some of a few hundred wake on time (a loaded machine's median overran a 1 ms sleep to 2.8 ms).
double ShortestGapMs() {
  std::lock_guard lock(TheSampler().mutex);
  const std::vector<uint64_t>& times = TheSampler().times;
  uint64_t shortest = UINT64_MAX;
  for (size_t i = 1; i < times.size(); ++i) shortest = std::min(shortest, times[i] - times[i - 1]);
  return times.size() < 2 ? 0 : static_cast<double>(shortest) / 1e6;
}

// The shortest of a few hundred of the sampler's waits: a loaded machine delays many, not all.
double ShortestWaitMs(uint64_t periodUs) {
  const Sampler idle;
  uint64_t deadline = platform::MonotonicNs();
  uint64_t shortest = UINT64_MAX;
  for (int i = 0; i < 300; ++i) {
    const uint64_t start = platform::MonotonicNs();
    WaitSamplePeriod(idle, periodUs, &deadline);
    shortest = std::min(shortest, platform::MonotonicNs() - start);
  }
  return static_cast<double>(shortest) / 1e6;
}

TEST(Sampler, ShortPeriodsSpinAndLongOnesSleepWholeMilliseconds) {
  // Through the sampler: a sleep never ends early, so the samples' gaps bound the periods from
  // below (their upper ends follow the sampled thread's turns on a busy machine).
  ASSERT_GT(SampleCount(SampleWorkload("2000", 300)), 10u);
  EXPECT_GE(ShortestGapMs(), 1.95);
  ASSERT_GT(SampleCount(SampleWorkload("1500", 300)), 10u);  // sleeps 1 ms
  EXPECT_GE(ShortestGapMs(), 0.95);
  // The wait itself: 1.5 ms sleeps one whole millisecond (not 1.5, nor 2), 10 us spins.
  EXPECT_GE(ShortestWaitMs(1500), 0.95);
  EXPECT_LT(ShortestWaitMs(1500), 1.45);
  EXPECT_LT(ShortestWaitMs(SamplePeriodUs("5")), 0.9);  // below one whole millisecond: it spun
}

TEST(Sampler, NothingIsTakenWhileSamplingIsNotActive) {
  EXPECT_EQ(SampleCount(SampleWorkload("200", 200, false)), 0u);
  TheSampleTargets().active.store(false);
}

TEST(Sampler, NoSamplerNoReport) {
  ClearSampler();
  EXPECT_EQ(SampleReport(30), "");
}

uint64_t In(void (*function)()) { return reinterpret_cast<uint64_t>(function) + 2; }

class SampleSetTest : public ::testing::Test {
 protected:
  void Add(std::vector<uint64_t> stack, uint64_t time = 0, std::vector<uint32_t> guestStack = {}) {
    stack.resize(kSampleFrames, 0);
    guestStack.resize(kSampleGuestEntries, 0);
    frames_.insert(frames_.end(), stack.begin(), stack.end());
    times_.push_back(time);
    guest_.insert(guest_.end(), guestStack.begin(), guestStack.end());
  }
  std::string Report(int top = 30, const char* raw = nullptr, const char* filter = nullptr) {
    return ReportSamples({frames_, times_, guest_, spans_}, top, raw, filter);
  }
  std::vector<uint64_t> frames_;
  std::vector<uint64_t> times_;
  std::vector<uint32_t> guest_;
  std::vector<std::pair<uint64_t, uint64_t>> spans_;
};

TEST_F(SampleSetTest, SectionsRankCountsAndNamesOnce) {
  Add({In(SampleA), In(SampleB), In(SampleA)});  // A twice in one stack counts once in total
  Add({In(SampleA)});
  Add({In(SampleB)});
  Add({In(SampleB)});
  Add({0x10});  // nowhere
  const std::string report = Report();
  const std::vector<std::string> self = Section(report, "  self:\n");
  ASSERT_EQ(self.size(), 3u) << report;
  // Equal counts: the greater name first.
  EXPECT_THAT(self[0], HasSubstr("SampleB()"));
  EXPECT_THAT(self[1], HasSubstr("SampleA()  <- SampleB()"));
  EXPECT_THAT(self[2], HasSubstr("   20.0%  0x10"));
  EXPECT_THAT(self[0], HasSubstr("   40.0%"));
  const std::vector<std::string> total =
      Section(report, "  total (anywhere in the eight frames):\n");
  EXPECT_EQ(Share(total, "SampleA"), 40.0) << report;
  EXPECT_EQ(Share(total, "SampleB"), 60.0) << report;
  EXPECT_THAT(Section(report, "  by source file (where it was running):\n"),
              ::testing::Contains(HasSubstr("sampler_test.cpp")));
  EXPECT_THAT(Section(report, "  by source file (where it was running):\n"),
              ::testing::Contains("   20.0%  ?"));
  EXPECT_THAT(report, Not(HasSubstr("guest")));
}

TEST_F(SampleSetTest, TopLimitsEachSection) {
  for (int i = 0; i < 12; ++i) Add({0x100 + static_cast<uint64_t>(i) * 0x10});
  EXPECT_EQ(Section(Report(30), "  self:\n").size(), 12u);
  EXPECT_EQ(Section(Report(5), "  self:\n").size(), 5u);
  EXPECT_EQ(Section(Report(5), "  total (anywhere in the eight frames):\n").size(), 5u);
}

TEST_F(SampleSetTest, OnlySamplesInsideSpansCount) {
  Add({In(SampleA)}, 100);
  Add({In(SampleB)}, 200);
  Add({In(SampleC)}, 300);
  Add({In(SampleC)}, 400);
  spans_ = {{150, 300}};
  ::testing::internal::CaptureStderr();
  const std::string report = Report();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "sample: 2 of 4 samples in 1 spans\n");
  const std::vector<std::string> self = Section(report, "  self:\n");
  ASSERT_EQ(self.size(), 2u) << report;
  EXPECT_THAT(self[0], HasSubstr("   25.0%  SampleC()"));  // shares of all samples taken
  EXPECT_THAT(self[1], HasSubstr("SampleB()"));
  spans_.clear();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(Section(Report(), "  self:\n").size(), 3u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(SampleSetTest, RawLinesHoldOffsetsFromTheProgramImage) {
  const platform::ProgramImage image = platform::OwnProgramImage();
  Add({In(SampleA), In(SampleB), 0x10});
  Add({In(SampleC), In(SampleC), In(SampleC), In(SampleC), In(SampleC), In(SampleC), In(SampleC),
       In(SampleC)});
  const fs::path raw = fs::path(::testing::TempDir()) / "hand.raw";
  EXPECT_EQ(Report(30, raw.c_str()), "sample: 2 samples into " + raw.string() + "\n");
  std::ifstream file(raw);
  std::string first;
  std::string second;
  std::getline(file, first);
  std::getline(file, second);
  char expected[128];
  std::snprintf(expected, sizeof expected, "%llx %llx 0 0 0 0 0 0",
                static_cast<unsigned long long>(In(SampleA) - image.bias),
                static_cast<unsigned long long>(In(SampleB) - image.bias));
  EXPECT_EQ(first, expected);
  EXPECT_THAT(Addr2Line(first.substr(0, first.find(' '))), HasSubstr("SampleA()"));
  EXPECT_EQ(std::count(second.begin(), second.end(), ' '), 7);
  EXPECT_EQ(Report(30, "/nonexistent/folder/raw"), "sample: cannot write PS2HOST_SAMPLE_RAW\n");
}

TEST_F(SampleSetTest, GuestStacksAreCountedAndCut) {
  Add({In(SampleA)}, 0, {0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x700, 0x800, 0x900});
  Add({In(SampleA)}, 0, {0x100, 0x100, 0x200});
  Add({In(SampleA)});
  const std::string report = Report();
  EXPECT_THAT(report, HasSubstr("sample: 2 with a guest call stack\n  guest, anywhere on the "
                                "stack:\n  100.0%  0x00000200\n  100.0%  0x00000100\n"));
  EXPECT_EQ(Section(report, "  guest, anywhere on the stack:\n").size(), 9u);
  EXPECT_THAT(report, HasSubstr("  guest stacks (innermost first):\n"
                                "   50.0%  00000100 < 00000200 < 00000300 < 00000400 < 00000500 < "
                                "00000600\n"
                                "   50.0%  00000100 < 00000100 < 00000200\n"));
  EXPECT_THAT(report, HasSubstr("  guest, innermost:\n  100.0%  0x00000100\n"));
}

TEST_F(SampleSetTest, WholeStacksOfTheMatchingSamples) {
  for (int i = 0; i < 12; ++i) Add({0x100 + static_cast<uint64_t>(i) * 0x10, In(SampleA)});
  Add({In(SampleB), In(SampleC)});
  const std::string all = Report(30, nullptr, "");
  const size_t at = all.find("  stacks of :\n");
  ASSERT_NE(at, std::string::npos) << all;
  const std::string stacks = all.substr(at);
  EXPECT_EQ(std::count(stacks.begin(), stacks.end(), '%'), 8);
  EXPECT_THAT(stacks, HasSubstr("\n        <- SampleA() (sampler_test.cpp:"));
  const std::string some = Report(30, nullptr, "SampleB");
  EXPECT_THAT(some, HasSubstr("  stacks of SampleB:\n    7.7%  SampleB() (sampler_test.cpp:"));
  EXPECT_THAT(some.substr(some.find("stacks of")), Not(HasSubstr("0x100")));
  EXPECT_THAT(Report(), Not(HasSubstr("stacks of")));
}

}  // namespace
}  // namespace ps2host
