/*
 * Checks that a walk of the current thread's stack yields addresses that resolve to function names
 * and to this program's module. CallerOfTheWalk and WalkHere form a known chain of calls for the
 * test to find by name; both are kept out of line because an inlined function would have no frame
 * of its own.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "platform/stack_walk.h"
#include "platform/thread_capture.h"

namespace {

__attribute__((noinline)) int WalkHere(uintptr_t* frames, int capacity) {
  const int count = ps2host::platform::WalkStack(nullptr, frames, capacity);
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
  return count;
}

__attribute__((noinline)) int CallerOfTheWalk(uintptr_t* frames, int capacity) {
  const int count = WalkHere(frames, capacity);
  asm volatile("" ::: "memory");
  return count;
}

TEST(WindowsStackTest, TheWalkNamesTheCallers) {
  uintptr_t frames[32] = {};
  const int count = CallerOfTheWalk(frames, 32);
  // At least WalkHere, CallerOfTheWalk and the test body must be on the stack.
  ASSERT_GE(count, 3);
  ASSERT_TRUE(ps2host::platform::InitSymbols());
  std::string names;
  for (int i = 0; i < count && i < 4; ++i) {
    names += ps2host::platform::Symbolize(frames[i]).symbol + "\n";
  }
  EXPECT_NE(names.find("WalkHere"), std::string::npos) << names;
  EXPECT_NE(names.find("CallerOfTheWalk"), std::string::npos) << names;

  char module[260];
  uintptr_t base = 0;
  ASSERT_TRUE(ps2host::platform::FindModule(frames[0], module, sizeof module, &base));
  EXPECT_EQ(std::string(module), "test_windows.exe");
  const ps2host::platform::ProgramImage image = ps2host::platform::OwnProgramImage();
  EXPECT_EQ(image.begin, base);
  // The image range is half open: end is the first address past it.
  EXPECT_TRUE(frames[0] >= image.begin && frames[0] < image.end);
}

}  // namespace
