// Stacks of other threads: the text of a parked thread checked against gdb and eu-stack, the
// depth limit, threads that cannot answer, and waits that a capture's signal interrupts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/thread_stack.h"
#include "platform/address_wait.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/thread_capture.h"
#include "tests/diagnostics/crash_test_support.h"
#include "tests/diagnostics/parked_thread.h"

namespace ps2host {
namespace {

using ::testing::HasSubstr;
using testing::ParkedThread;
using testing::RunProcess;

// Splits at each " <- ": "a <- b" gives "a" and "b". Text without a separator, even empty text,
// gives one piece, so callers check the pieces' contents or a count above one.
std::vector<std::string> Pieces(const std::string& text) {
  std::vector<std::string> pieces;
  size_t at = 0;
  for (;;) {
    const size_t next = text.find(" <- ", at);
    // For the last piece next is npos, and the huge length that results is cut by substr to the
    // end of the text.
    pieces.push_back(text.substr(at, next - at));
    if (next == std::string::npos) break;
    at = next + 4;
  }
  return pieces;
}

// The function names of the debugger's frames of the thread that runs the leaf, from the leaf's
// frame outward (gdb adds frames of what was inlined into it before it).
std::vector<std::string> DebuggerFrames(const std::string& output, const std::string& leaf,
                                        const std::regex& frameLine) {
  // One list of names for each thread in the output. The pattern must capture the frame number
  // first and the function name second.
  std::vector<std::vector<std::string>> threads;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch match;
    if (!std::regex_search(line, match, frameLine)) continue;
    // Frame 0 starts a new thread: #0 a, #1 b, #0 c become {a, b} and {c}. Matching lines before
    // the first frame 0 are dropped.
    if (std::stoi(match[1].str()) == 0) threads.emplace_back();
    if (!threads.empty()) threads.back().push_back(match[2].str());
  }
  for (const std::vector<std::string>& names : threads) {
    const auto found = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
      return name.find(leaf) != std::string::npos;
    });
    if (found != names.end()) return {found, names.end()};
  }
  // Empty when no thread runs the leaf; the callers' size checks then fail and print the
  // debugger's output.
  return {};
}

TEST(ThreadStackText, NamesAParkedThreadAsGdbAndEuStackDo) {
  ParkedThread parked;
  // The thread stays parked until the end of the test, so this capture and both debuggers look at
  // the same stack.
  const std::string text = ThreadStackText(parked.Id());
  const std::vector<std::string> ours = Pieces(text);
  ASSERT_GE(ours.size(), 3u) << text;
  EXPECT_THAT(ours[0], HasSubstr("ParkedLeaf"));
  EXPECT_THAT(ours[1], HasSubstr("ParkedMiddle"));

  const std::string pid = std::to_string(platform::CurrentProcessId());
  const testing::ProcessRun gdb =
      RunProcess({"gdb", "-batch", "-nx", "-p", pid, "-ex", "thread apply all bt"});
  // The address is optional in the pattern because gdb leaves it out for a frame that stands at
  // the beginning of a source line.
  const std::vector<std::string> gdbNames = DebuggerFrames(
      gdb.output, "ParkedLeaf", std::regex(R"(^#(\d+)\s+(?:0x[0-9a-f]+ in )?(\S+))"));
  ASSERT_GE(gdbNames.size(), 2u) << gdb.output;
  const testing::ProcessRun euStack = RunProcess({"eu-stack", "-p", pid});
  const std::vector<std::string> euNames =
      DebuggerFrames(euStack.output, "ParkedLeaf", std::regex(R"(^#(\d+)\s+0x[0-9a-f]+\s+(\S+))"));
  ASSERT_GE(euNames.size(), 2u) << euStack.output;
  for (size_t i = 0; i < 2; ++i) {
    // gdb and eu-stack print the name without its parameter list.
    const std::string name = gdbNames[i].substr(0, gdbNames[i].find('('));
    EXPECT_THAT(ours[i], HasSubstr(name)) << gdb.output;
    // Only the part after the last colon is compared, so a::Leaf is looked for as Leaf. Without a
    // colon rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
    EXPECT_THAT(euNames[i], HasSubstr(name.substr(name.rfind(':') + 1))) << euStack.output;
  }
}

TEST(ThreadStackText, ADeepStackGivesFortyPieces) {
  // Sixty is more than the limit of forty, so the text has to be cut: the leaf and 39 ParkedDepth
  // frames remain, and the outer frames are lost.
  ParkedThread parked(60);
  const std::vector<std::string> pieces = Pieces(ThreadStackText(parked.Id()));
  ASSERT_EQ(pieces.size(), 40u);
  EXPECT_THAT(pieces[0], HasSubstr("ParkedLeaf"));
  for (size_t i = 1; i < pieces.size(); ++i) EXPECT_THAT(pieces[i], HasSubstr("ParkedDepth"));
}

TEST(ThreadStackText, NothingForNoThreadTheOwnOneOrOneThatEnded) {
  EXPECT_EQ(ThreadStackText(0), "");
  EXPECT_EQ(ThreadStackText(platform::CurrentThreadId()), "");
  unsigned long ended = 0;
  // The join makes sure that the id belongs to a thread that has ended before its stack is asked
  // for.
  std::thread([&ended] { ended = platform::CurrentThreadId(); }).join();
  EXPECT_EQ(ThreadStackText(ended), "");
}

TEST(ThreadStackText, AThreadThatBlocksCapturesGivesNothingAndLaterCapturesStillWork) {
  {
    ParkedThread blocked(-1, [] { platform::BlockCaptures(true); });
    platform::ThreadCapture capture;
    EXPECT_EQ(platform::CaptureThread(blocked.Id(), 8, nullptr, 50, &capture),
              platform::CaptureResult::kNoAnswer);
    // A capture without an answer must leave no frame that could be taken for a stack.
    EXPECT_EQ(capture.frames[0], 0u);
  }
  // The blocked thread's late signal died with it; the next capture is answered normally.
  ParkedThread parked;
  EXPECT_THAT(ThreadStackText(parked.Id()), HasSubstr("ParkedLeaf"));
}

// Handed to CaptureThread as its word source. It fills the whole buffer with a recognisable run,
// 0x100, 0x101 and so on, and answers how many it wrote. It touches only that buffer and takes no
// lock.
int WordsOfTheStoppedThread(uint32_t* words, int max) {
  for (int i = 0; i < max; ++i) words[i] = static_cast<uint32_t>(0x100 + i);
  return max;
}

TEST(CaptureThread, CopiesWordsAndEndsAWalkInOpaqueCode) {
  ParkedThread parked;
  platform::ThreadCapture capture;
  ASSERT_EQ(platform::CaptureThread(parked.Id(), 8, &WordsOfTheStoppedThread, 500, &capture),
            platform::CaptureResult::kTaken);
  EXPECT_EQ(capture.words[0], 0x100u);
  // Word 15 is 0x100 + 15 = 0x10F, so at least sixteen words were asked for and copied.
  EXPECT_EQ(capture.words[15], 0x10Fu);
  // Shows that the walk gets past the leaf before the range is added; otherwise the zero expected
  // at the end would prove nothing.
  ASSERT_NE(capture.frames[1], 0u);
  if (testing::kSignalsHeldBack) GTEST_SKIP() << "the capture does not stop the thread in its code";
  // Code without unwind information (compiled VU code) ends the walk at its pc.
  const uintptr_t leaf = capture.frames[0];
  // Covers 64 bytes on either side of the pc just captured, where the still parked thread is found
  // again.
  platform::AddOpaqueCodeRange(leaf - 64, leaf + 64);
  ASSERT_EQ(platform::CaptureThread(parked.Id(), 8, nullptr, 500, &capture),
            platform::CaptureResult::kTaken);
  // The pc itself is still reported and only its callers are missing. The same capture object held
  // a caller before, so the zero also shows that old frames do not linger.
  EXPECT_NE(capture.frames[0], 0u);
  EXPECT_EQ(capture.frames[1], 0u);
}

// Each kind of blocking wait the platform offers, interrupted by captures while it waits, still
// waits its whole span (or for its condition).
TEST(CaptureThread, InterruptedWaitsGoOn) {
  // The waits are plain function pointers, so their lambdas cannot capture anything; word, mutex
  // and condition are static for that reason.
  struct Wait {
    const char* name;
    void (*wait)();
  };
  static std::atomic<uint32_t> word{0};
  static std::mutex mutex;
  static std::condition_variable condition;
  const Wait waits[] = {
      {"SleepForNs", [] { platform::SleepForNs(300'000'000); }},
      {"SleepUntilNs", [] { platform::SleepUntilNs(platform::MonotonicNs() + 300'000'000); }},
      {"sleep_for", [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }},
      {"WaitOnAddress",
       [] {
         const uint64_t end = platform::MonotonicNs() + 300'000'000;
         // A wait on an address may return early, so the loop waits again for what is left of the
         // span. Nobody changes or wakes the word, and now < end keeps the timeout above zero.
         for (uint64_t now = platform::MonotonicNs(); now < end; now = platform::MonotonicNs()) {
           platform::WaitOnAddress(word, 0, static_cast<int64_t>(end - now));
         }
       }},
      {"condition_variable",
       [] {
         std::unique_lock lock(mutex);
         // The predicate is never true, so an early wake goes back to waiting and only the timeout
         // ends it.
         condition.wait_for(lock, std::chrono::milliseconds(300), [] { return false; });
       }},
  };
  for (const Wait& wait : waits) {
    std::atomic<unsigned long> id{0};
    std::atomic<uint64_t> waitedNs{0};
    std::thread waiter([&] {
      id.store(platform::CurrentThreadId());
      const uint64_t start = platform::MonotonicNs();
      wait.wait();
      waitedNs.store(platform::MonotonicNs() - start);
    });
    while (id.load() == 0) std::this_thread::yield();
    int answered = 0;
    // waitedNs stays 0 while the wait lasts, so captures stop once it is over. The pauses add up
    // to at most 100 ms of the 300.
    for (int i = 0; i < 10 && waitedNs.load() == 0; ++i) {
      platform::ThreadCapture capture;
      if (platform::CaptureThread(id.load(), 8, nullptr, 200, &capture) ==
          platform::CaptureResult::kTaken) {
        ++answered;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Joined before the checks, so that waitedNs has its final value.
    waiter.join();
    // Without one answered capture the wait may never have been interrupted, and its length would
    // prove nothing.
    EXPECT_GT(answered, 0) << wait.name;
    EXPECT_GE(waitedNs.load(), 300'000'000u) << wait.name;
  }
}

// Holds only when the tests themselves are not run under a debugger or another tracer.
TEST(DebuggerAttached, OnlyUnderATracer) { EXPECT_FALSE(platform::DebuggerAttached()); }

}  // namespace
}  // namespace ps2host
