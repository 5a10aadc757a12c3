#include "platform/thread.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.h"

namespace {

using ps2host::platform::CurrentThreadId;

std::string TaskFile(unsigned long tid, const char* name) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/" + name);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

// The kernel's view of a thread: its name, and its nice value (field 19 of stat).
std::string KernelName(unsigned long tid) {
  std::string name = TaskFile(tid, "comm");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

int KernelNice(unsigned long tid) {
  const std::string stat = TaskFile(tid, "stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 19; ++i) fields >> field;
  int nice = 0;
  fields >> nice;
  return nice;
}

TEST(ThreadTest, NamesReachTheKernelCutToItsLimit) {
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"GS", "GS"},
      {"vertical blank timer", "vertical blank "},
      {"exactly15bytes!", "exactly15bytes!"},
      // 2-byte characters: the 8th would straddle byte 15, so it goes whole.
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : cases) {
    std::string seen;
    std::thread([&] {
      ps2host::platform::SetCurrentThreadName(c.name);
      seen = KernelName(CurrentThreadId());
    }).join();
    EXPECT_EQ(c.expected, seen) << c.name;
  }
}

// Lowering a priority needs no rights; raising one may be refused, which must be harmless.
TEST(ThreadTest, PrioritiesAreBestEffort) {
  // Under "nice" the suite starts lowered already; a thread started from there may stay lower
  // than "below normal" asks when the system refuses to raise it back.
  int niceAtStart = 0;
  int niceBelowNormal = 0;
  std::thread([&] {
    niceAtStart = KernelNice(CurrentThreadId());
    ps2host::platform::SetCurrentThreadPriority(ps2host::platform::ThreadPriority::kBelowNormal);
    niceBelowNormal = KernelNice(CurrentThreadId());
  }).join();
  EXPECT_TRUE(niceBelowNormal == 5 || (niceAtStart > 5 && niceBelowNormal == niceAtStart))
      << "nice " << niceBelowNormal << " from " << niceAtStart;
  std::thread([&] {
    using ps2host::platform::ThreadPriority;
    for (const ThreadPriority priority : {ThreadPriority::kTimeCritical, ThreadPriority::kHighest,
                                          ThreadPriority::kAboveNormal, ThreadPriority::kNormal}) {
      ps2host::platform::SetCurrentThreadPriority(priority);
    }
  }).join();
}

int AllowedProcessorsFromKernel() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Cpus_allowed_list:", 0) != 0) continue;
    std::istringstream list(line.substr(line.find(':') + 1));
    int count = 0;
    std::string range;
    while (std::getline(list, range, ',')) {
      const size_t dash = range.find('-');
      count +=
          dash == std::string::npos ? 1 : std::stoi(range.substr(dash + 1)) - std::stoi(range) + 1;
    }
    return count;
  }
  return -1;
}

TEST(ThreadTest, UsableProcessorsFollowTheAffinityMask) {
  EXPECT_EQ(AllowedProcessorsFromKernel(), ps2host::platform::UsableProcessorCount());
  EXPECT_GE(ps2host::platform::UsableProcessorCount(), 1);
}

TEST(ThreadTest, ThreadIdsNameOsThreads) {
  const unsigned long mainId = CurrentThreadId();
  unsigned long otherId = 0;
  std::thread([&] { otherId = CurrentThreadId(); }).join();
  EXPECT_NE(mainId, otherId);
  EXPECT_FALSE(KernelName(mainId).empty());
  // The process's first thread has the process's id.
  EXPECT_EQ(ps2host::platform::CurrentProcessId(), mainId);
}

}  // namespace
