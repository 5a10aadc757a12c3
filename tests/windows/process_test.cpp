/*
 * Exercises the process layer, mostly by starting this test program again as a child and checking
 * its exit code and captured output. Children are started through Start, whose mode list becomes a
 * command line for ChildMain. Where a test reads output, it drains that first and then calls Wait
 * for the exit code. Times are in nanoseconds: Wait takes a duration, while ReadOutputUntil takes
 * a deadline on the MonotonicNs clock.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/process.h"
#include "tests/windows/child_modes.h"

namespace {

using ks2::windows_test::ChildCommand;
using ps2host::platform::ChildProcess;
using ps2host::platform::SpawnOptions;
using ps2host::platform::SpawnProcess;

// Returns null after a failed spawn. EXPECT only records the failure and lets the test go on, so
// callers must assert the result before they use it.
std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& mode, SpawnOptions options) {
  std::string error;
  auto child = SpawnProcess(ChildCommand(mode), options, &error);
  EXPECT_NE(child, nullptr) << error;
  return child;
}

TEST(WindowsProcessTest, ExitCodesReachTheParent) {
  // 1000 does not fit in a byte: cut to eight bits it would come back as 232.
  for (const int code : {0, 3, 246, 1000}) {
    auto child = Start({"exit", std::to_string(code)}, {});
    ASSERT_NE(child, nullptr);
    int exitCode = -1;
    ASSERT_TRUE(child->Wait(60'000'000'000, &exitCode));
    EXPECT_EQ(exitCode, code);
  }
}

// Every argument reaches the child as it was, whatever CommandLineToArgvW's rules make of
// quotes and backslashes.
TEST(WindowsProcessTest, ArgumentsArriveUnchanged) {
  const std::vector<std::string> arguments = {
      "plain",         "two words",  "",
      "quote\"inside", "trailing\\", "back\\\\slashes\\\"q",
      "tab\there",     "\"",         "C:\\Program Files\\x\\",
      "caf\xC3\xA9"};
  std::vector<std::string> mode = {"args"};
  mode.insert(mode.end(), arguments.begin(), arguments.end());
  // The first option is set wherever a test reads the child's output; the second decides whether
  // stderr joins it.
  auto child = Start(mode, SpawnOptions{true, false});
  ASSERT_NE(child, nullptr);
  std::vector<std::string> lines;
  std::string line;
  while (child->ReadOutputLine(&line)) lines.push_back(line);
  int exitCode = -1;
  ASSERT_TRUE(child->Wait(60'000'000'000, &exitCode));
  EXPECT_EQ(exitCode, 0);
  // This must stop the test on a mismatch, since the loop below indexes lines by argument. It also
  // counts the non-ASCII argument, whose text is not compared.
  ASSERT_EQ(lines.size(), arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) {
    // The child's C runtime reads its arguments in the ANSI code page: compare ASCII ones only.
    if (arguments[i].find('\xC3') != std::string::npos) continue;
    EXPECT_EQ(lines[i], "[" + arguments[i] + "]") << i;
  }
}

TEST(WindowsProcessTest, TimeOutKillAndCapturedStreams) {
  auto sleeper = Start({"sleep", "30000"}, {});
  ASSERT_NE(sleeper, nullptr);
  const uint64_t start = ps2host::platform::MonotonicNs();
  EXPECT_FALSE(sleeper->Wait(200'000'000, nullptr));
  // The floor is 150 ms for a 200 ms wait, which leaves room for coarse timers but still catches a
  // Wait that returns at once.
  EXPECT_GE(ps2host::platform::MonotonicNs() - start, 150'000'000u);
  sleeper->Kill();
  int exitCode = -1;
  ASSERT_TRUE(sleeper->Wait(30'000'000'000, &exitCode));
  // 137 is 128 + 9, the code a Unix shell reports for a process ended by SIGKILL.
  EXPECT_EQ(exitCode, 137);

  struct Case {
    bool errorsToOutput;
    std::string expected;
  };
  // The child's stdout and stderr are in text mode, so each \n it writes arrives as \r\n.
  // ReadOutputUntil must hand that back unchanged, whereas the argument test expects
  // ReadOutputLine to drop the whole line ending.
  for (const Case& c : {Case{true, "out\r\nerr\r\n"}, Case{false, "out\r\n"}}) {
    auto child = Start({"both"}, SpawnOptions{true, c.errorsToOutput});
    ASSERT_NE(child, nullptr);
    std::string output;
    EXPECT_TRUE(child->ReadOutputUntil(ps2host::platform::MonotonicNs() + 60'000'000'000, &output));
    EXPECT_TRUE(child->Wait(60'000'000'000, nullptr));
    EXPECT_EQ(output, c.expected);
  }
  // Three children have been waited for in this test by now, so their processor time must show in
  // the total.
  EXPECT_GT(ps2host::platform::WaitedChildrenCpuNs(), 0u);
}

TEST(WindowsProcessTest, FindsProgramsEnvironmentAndItself) {
  const std::string self = ps2host::platform::ExecutablePath();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(self)));
  // PATHEXT supplies the extension of a bare name.
  EXPECT_FALSE(ps2host::platform::FindProgram("cmd").empty());
  EXPECT_TRUE(ps2host::platform::FindProgram("no-such-program-here").empty());
  const std::string stem = self.substr(0, self.size() - 4);  // without ".exe"
  EXPECT_EQ(ps2host::platform::FindProgram(stem), stem + ".exe");

  std::string value;
  ASSERT_TRUE(ps2host::platform::SetEnvironment("KS2_WINDOWS_TEST", "caf\xC3\xA9"));
  ASSERT_TRUE(ps2host::platform::GetEnvironment("KS2_WINDOWS_TEST", &value));
  EXPECT_EQ(value, "caf\xC3\xA9");
  ASSERT_TRUE(ps2host::platform::SetEnvironment("KS2_WINDOWS_TEST", ""));
  ASSERT_TRUE(ps2host::platform::GetEnvironment("KS2_WINDOWS_TEST", &value));
  EXPECT_EQ(value, "");
  // A null value removes the variable, after which reading it must fail.
  ASSERT_TRUE(ps2host::platform::SetEnvironment("KS2_WINDOWS_TEST", nullptr));
  EXPECT_FALSE(ps2host::platform::GetEnvironment("KS2_WINDOWS_TEST", &value));
  // The equals sign ends the name in an environment entry, so a name that contains one must be
  // refused.
  EXPECT_FALSE(ps2host::platform::SetEnvironment("A=B", "x"));
}

// Without a display the box cannot be shown: it returns at once and its text goes to stderr.
TEST(WindowsProcessTest, AMessageBoxWithoutADisplayWritesItsText) {
  auto child = Start({"box"}, SpawnOptions{true, true});
  ASSERT_NE(child, nullptr);
  std::string output;
  // A box that did appear would block the child until someone closed it; the deadline turns that
  // into a failure instead of a hang.
  EXPECT_TRUE(child->ReadOutputUntil(ps2host::platform::MonotonicNs() + 60'000'000'000, &output));
  int exitCode = -1;
  ASSERT_TRUE(child->Wait(60'000'000'000, &exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_NE(output.find("Caption: the text"), std::string::npos) << output;
}

// A null-page write reaches the crash handler as SIGSEGV with the kind and the address, and the
// process then ends with the exception's code.
TEST(WindowsProcessTest, ACrashReachesTheHandler) {
  auto child = Start({"crash"}, SpawnOptions{true, true});
  ASSERT_NE(child, nullptr);
  std::string output;
  child->ReadOutputUntil(ps2host::platform::MonotonicNs() + 60'000'000'000, &output);
  int exitCode = 0;
  ASSERT_TRUE(child->Wait(60'000'000'000, &exitCode));
  EXPECT_NE(output.find("caught SIGSEGV write at 0x10"), std::string::npos) << output;
  // As an int this code is negative (-1073741819), hence the cast before comparing.
  EXPECT_EQ(static_cast<unsigned>(exitCode), 0xC0000005u);
}

}  // namespace
