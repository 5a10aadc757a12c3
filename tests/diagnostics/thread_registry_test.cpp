// Registered threads' processor shares, their names as the system shows them, the renderer's
// identity.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "diagnostics/thread_registry.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace ps2host {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The clock counts only the calling thread's own processor time, so a thread has to call this
// itself to measure its work. Differences between two calls leave out time spent waiting or pushed
// off the processor.
uint64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

// A registered thread that burns cpuNs of processor time, then waits until released.
class Burner {
 public:
  // Returns only once the thread has registered and used up cpuNs, so a report taken afterwards
  // finds the whole amount spent.
  Burner(const char* name, uint64_t cpuNs) {
    thread_ = std::thread([this, name, cpuNs] {
      RegisterThread(name);
      const uint64_t start = ThreadCpuNs();
      // Spins because a sleep would not advance this clock. On a loaded machine the loop lasts
      // longer but burns the same amount.
      while (ThreadCpuNs() - start < cpuNs) {
      }
      std::unique_lock lock(mutex_);
      burnt_ = true;
      changed_.notify_all();
      // Keeps the thread alive until the destructor, so that reports can still find it. The wait
      // gives up the mutex, which lets the constructor see burnt_.
      changed_.wait(lock, [this] { return released_; });
    });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return burnt_; });
  }
  // The inner block gives the mutex back before the join: the thread needs it to return from its
  // wait, and joining with it held would deadlock.
  ~Burner() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      changed_.notify_all();
    }
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool burnt_ = false;
  bool released_ = false;
  std::thread thread_;
};

// Takes the first "name N%" in the report, or answers -1 when there is none, so that an absent
// thread differs from one at 0%. The name goes into the pattern unescaped.
int ShareOf(const std::string& report, const std::string& name) {
  std::smatch match;
  if (!std::regex_search(report, match, std::regex(name + " ([0-9]+)%"))) return -1;
  return std::stoi(match[1]);
}

TEST(ThreadRegistryTest, ABusyThreadsShareIsItsTimeOverTheInterval) {
  // The result is dropped: the call opens the interval that the next report covers.
  ThreadCpuReport();
  const uint64_t start = platform::MonotonicNs();
  // The return value is made before burner is destroyed, so the report sees a living thread.
  const std::string report = [&] {
    Burner burner("burner", 250'000'000);
    return ThreadCpuReport();
  }();
  const double seconds = static_cast<double>(platform::MonotonicNs() - start) / 1e9;
  // 0.25 s over the elapsed seconds, in percent: 0.5 s elapsed gives 50, and the check below then
  // allows 5 + 5 either way.
  const double expected = 25.0 / seconds;  // 250 ms of processor time
  const int share = ShareOf(report, "burner");
  ASSERT_GE(share, 0) << report;
  EXPECT_NEAR(share, expected, 5 + expected * 0.1) << report;
  EXPECT_THAT(report, Not(HasSubstr("(kernel")));
}

TEST(ThreadRegistryTest, KernelSharesWhenAsked) {
  platform::SetEnvironment("PS2HOST_CPU_KERNEL", "");
  ThreadCpuReport();
  const std::string report = [] {
    Burner burner("burner", 50'000'000);
    return ThreadCpuReport();
  }();
  EXPECT_THAT(report, ::testing::ContainsRegex("burner [0-9]+% \\(kernel [0-9]+%\\)")) << report;
}

TEST(ThreadRegistryTest, EndedThreadsAreLeftOutAndRepeatedNamesShowTwice) {
  // Joined at once, so this thread has registered and ended before the report is made.
  std::thread([] { RegisterThread("gone"); }).join();
  const std::string report = [] {
    Burner first("twin", 1'000'000);
    Burner second("twin", 1'000'000);
    return ThreadCpuReport();
  }();
  EXPECT_THAT(report, StartsWith("twin ")) << report;
  // The anchors make the two twins the whole report, which leaves no place for "gone".
  EXPECT_THAT(report, ::testing::ContainsRegex("^twin [0-9]+%, twin [0-9]+%$")) << report;
  // All three threads have ended by now, so the registry keeps ended threads and only the report
  // drops them. The count needs a registry that was empty when the test began.
  EXPECT_EQ(RegisteredThreads().size(), 3u);
}

// The system keeps 15 bytes of a name; the registry and reports keep it whole. `ps` is the
// independent reader of what the system shows.
TEST(ThreadRegistryTest, LongNamesAreCutOnlyWhereTheSystemKeepsThem) {
  const std::string longName(70, 'n');
  std::mutex mutex;
  std::condition_variable changed;
  bool registered = false;
  bool done = false;
  unsigned long id = 0;
  std::thread named([&] {
    // The name is 5 + 1 + 70 = 76 characters. The dash shows which end was kept: the first 15
    // bytes are "nnnnn-" and nine more n's.
    RegisterThread((longName.substr(0, 5) + "-" + longName).c_str());
    std::unique_lock lock(mutex);
    id = platform::CurrentThreadId();
    registered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return done; });
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return registered; });
  }
  platform::SpawnOptions options;
  options.captureOutput = true;
  auto child = platform::SpawnProcess(
      {"ps", "-L", "-o", "tid=,comm=", "-p", std::to_string(platform::CurrentProcessId())},
      options);
  ASSERT_NE(child, nullptr);
  std::string listing;
  child->ReadOutput(&listing);
  child->Wait(-1, nullptr);
  EXPECT_THAT(listing, ::testing::ContainsRegex(std::to_string(id) + " +nnnnn-nnnnnnnnn\n"))
      << listing;
  const std::string report = ThreadCpuReport();
  EXPECT_THAT(report, HasSubstr("nnnnn-" + longName + " ")) << report;
  {
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  }
  named.join();
}

TEST(ThreadRegistryTest, TheRendererIdentityIsTheFirstPublished) {
  // Both read zero until a thread is published, so nothing in this process may have published one
  // earlier.
  EXPECT_EQ(RendererThreadCpuMs(), 0.0);
  EXPECT_EQ(RendererThreadCycles(), 0u);
  unsigned long renderer = 0;
  std::thread([&] {
    PublishRendererThread();
    renderer = platform::CurrentThreadId();
    const uint64_t start = ThreadCpuNs();
    while (ThreadCpuNs() - start < 20'000'000) {
    }
    // Asked while the thread still lives.
    EXPECT_GT(RendererThreadCpuMs(), 15.0);
  }).join();
  // A later publisher must not replace the first, even though the first thread has already ended.
  std::thread([] { PublishRendererThread(); }).join();
  EXPECT_EQ(TheRendererThread().thread.load(), renderer);
}

}  // namespace
}  // namespace ps2host
