#include "platform/process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread.h"
#include "tests/platform/scoped_environment.h"

namespace {

namespace platform = ps2host::platform;
namespace fs = std::filesystem;

struct RunResult {
  bool started = false;
  std::string error;
  std::string output;
  int exitCode = -1;
};

RunResult RunToEnd(const std::vector<std::string>& argv) {
  RunResult result;
  platform::SpawnOptions options;
  options.captureOutput = true;
  const auto child = platform::SpawnProcess(argv, options, &result.error);
  if (!child) return result;
  result.started = true;
  EXPECT_TRUE(child->ReadOutput(&result.output));
  EXPECT_TRUE(child->Wait(30000000000, &result.exitCode));
  return result;
}

TEST(ProcessTest, ExecutablePathNamesThisProgram) {
  const fs::path path = platform::ExecutablePath();
  EXPECT_TRUE(path.is_absolute()) << path;
  EXPECT_EQ("test_platform", path.filename());
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(ProcessTest, ProcessIdMatchesTheKernel) {
  EXPECT_EQ(fs::read_symlink("/proc/self").string(), std::to_string(platform::CurrentProcessId()));
}

TEST(ProcessTest, EnvironmentRoundTrips) {
  std::string value = "untouched";
  {
    ScopedEnvironment set("KS2_PLATFORM_TEST", "a value with spaces");
    ASSERT_TRUE(platform::GetEnvironment("KS2_PLATFORM_TEST", &value));
    EXPECT_EQ("a value with spaces", value);
    ScopedEnvironment empty("KS2_PLATFORM_TEST", "");
    ASSERT_TRUE(platform::GetEnvironment("KS2_PLATFORM_TEST", &value));
    EXPECT_EQ("", value);
  }
  value = "untouched";
  EXPECT_FALSE(platform::GetEnvironment("KS2_PLATFORM_TEST", &value));
  EXPECT_EQ("untouched", value);
  for (const char* bad : {"", "A=B"}) EXPECT_FALSE(platform::SetEnvironment(bad, "x")) << bad;
}

TEST(ProcessTest, ExitCodesComeBack) {
  const struct {
    std::vector<std::string> argv;
    int exitCode;
  } cases[] = {
      {{"/bin/true"}, 0},
      {{"/bin/false"}, 1},
      {{"/bin/sh", "-c", "exit 7"}, 7},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + 15},
      {{"true"}, 0},  // a bare name is searched in PATH
  };
  for (const auto& c : cases) {
    const RunResult result = RunToEnd(c.argv);
    ASSERT_TRUE(result.started) << c.argv.back() << ": " << result.error;
    EXPECT_EQ(c.exitCode, result.exitCode) << c.argv.back();
  }
}

// No shell sees the arguments: what a shell would split, expand or run arrives as it stands.
TEST(ProcessTest, ArgumentsArriveUnchanged) {
  const std::vector<std::string> arguments = {
      "two words", "it's", "\"quoted\"", "$HOME",  "*",          "; echo injected",
      "`id`",      "",     "a\\b",       "--flag", "line\nbreak"};
  std::vector<std::string> argv = {"printf", "[%s]\\n"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const RunResult result = RunToEnd(argv);
  ASSERT_TRUE(result.started) << result.error;
  std::string expected;
  for (const std::string& argument : arguments) expected += "[" + argument + "]\n";
  EXPECT_EQ(expected, result.output);
  EXPECT_EQ(0, result.exitCode);
}

// Standard error joins standard output, in the order written, wherever that goes; without the
// option it stays the inherited stream.
TEST(ProcessTest, StandardErrorCanFollowStandardOutput) {
  const struct {
    bool captureOutput;
    bool errorsToOutput;
    const char* read;      // through ReadOutput
    const char* ownOut;    // arrived on this process's standard output
    const char* ownError;  // arrived on this process's standard error
  } cases[] = {
      {true, false, "out1 out2 ", "", "err "},
      {true, true, "out1 err out2 ", "", ""},
      {false, true, "", "out1 err out2 ", ""},
      {false, false, "", "out1 out2 ", "err "},
  };
  for (const auto& c : cases) {
    platform::SpawnOptions options;
    options.captureOutput = c.captureOutput;
    options.errorsToOutput = c.errorsToOutput;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const auto child = platform::SpawnProcess(
        {"/bin/sh", "-c", "printf 'out1 '; printf 'err ' >&2; printf 'out2 '"}, options);
    std::string read;
    int exitCode = -1;
    if (child) {
      EXPECT_EQ(c.captureOutput, child->ReadOutput(&read));
      EXPECT_TRUE(child->Wait(30000000000, &exitCode));
    }
    const std::string ownOut = testing::internal::GetCapturedStdout();
    const std::string ownError = testing::internal::GetCapturedStderr();
    ASSERT_NE(nullptr, child);
    const std::string label = std::string("capture ") + (c.captureOutput ? "on" : "off") +
                              ", errors to output " + (c.errorsToOutput ? "on" : "off");
    EXPECT_EQ(0, exitCode) << label;
    EXPECT_EQ(c.read, read) << label;
    EXPECT_EQ(c.ownOut, ownOut) << label;
    EXPECT_EQ(c.ownError, ownError) << label;
  }
}

TEST(ProcessTest, ChildInheritsTheEnvironment) {
  ScopedEnvironment set("KS2_PLATFORM_CHILD", "seen by the child");
  const RunResult result = RunToEnd({"/bin/sh", "-c", "printf %s \"$KS2_PLATFORM_CHILD\""});
  EXPECT_EQ("seen by the child", result.output);
}

// A parent that ignores SIGPIPE (as a network client does) must not pass that on: the child starts
// with SIGPIPE at its default and no signal blocked.
TEST(ProcessTest, ChildStartsWithDefaultSignals) {
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const RunResult result = RunToEnd({"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"});
  std::signal(SIGPIPE, previous);
  std::istringstream lines(result.output);
  std::map<std::string, uint64_t> masks;
  for (std::string name, hex; lines >> name >> hex;) masks[name] = std::stoull(hex, nullptr, 16);
  ASSERT_EQ(masks.size(), 2u) << result.output;
  EXPECT_EQ(masks["SigBlk:"], 0u);
  EXPECT_EQ(masks["SigIgn:"] & (uint64_t{1} << (SIGPIPE - 1)), 0u) << result.output;
}

// Only the standard streams reach the child, even from files opened without close-on-exec.
TEST(ProcessTest, ChildGetsNoOtherDescriptors) {
  const fs::path file = fs::path(testing::TempDir()) / "fd_test";
  std::ofstream open(file);
  ASSERT_TRUE(open);
  // The shell lists its descriptors; the listing itself may hold one more (the folder read).
  const RunResult result =
      RunToEnd({"/bin/sh", "-c", "cd /proc/$$/fd && for f in *; do echo $f; done"});
  std::istringstream lines(result.output);
  std::set<int> descriptors;
  for (std::string line; std::getline(lines, line);) descriptors.insert(std::stoi(line));
  open.close();
  fs::remove(file);
  EXPECT_TRUE(descriptors.count(0) && descriptors.count(1) && descriptors.count(2));
  EXPECT_LE(descriptors.size(), 4u) << result.output;
  EXPECT_LE(*descriptors.rbegin(), 3) << result.output;
}

TEST(ProcessTest, MissingProgramsFailToStart) {
  const fs::path notExecutable = fs::path(testing::TempDir()) / "not_executable";
  std::ofstream(notExecutable) << "#!/bin/sh\n";
  fs::permissions(notExecutable, fs::perms::owner_read | fs::perms::owner_write);
  const std::vector<std::vector<std::string>> cases = {
      {}, {""}, {"/nonexistent/program"}, {"ks2-no-such-program"}, {notExecutable.string()}};
  for (const auto& argv : cases) {
    std::string error;
    EXPECT_EQ(nullptr, platform::SpawnProcess(argv, {}, &error));
    EXPECT_FALSE(error.empty());
  }
  fs::remove(notExecutable);
}

TEST(ProcessTest, WaitTimesOutAndKillEnds) {
  auto child = platform::SpawnProcess({"sleep", "30"});
  ASSERT_NE(nullptr, child);
  EXPECT_GT(child->Id(), 0u);
  int exitCode = -1;
  EXPECT_FALSE(child->Wait(20000000, &exitCode));
  EXPECT_FALSE(child->ReadOutput(nullptr));  // not captured
  child->Kill();
  ASSERT_TRUE(child->Wait(10000000000, &exitCode));
  EXPECT_EQ(128 + 9, exitCode);
  // Once ended, the status stays available and Kill has nobody to reach.
  child->Kill();
  exitCode = -1;
  EXPECT_TRUE(child->Wait(0, &exitCode));
  EXPECT_EQ(128 + 9, exitCode);
}

// Processor time, not time passed: a child that sleeps adds little, one that computes adds what
// it used. The bounds are loose, as the machine may be busy.
TEST(ProcessTest, WaitedChildrenCpuTimeCountsProcessorTimeOnly) {
  const auto used = [](const std::vector<std::string>& argv) {
    const uint64_t before = platform::WaitedChildrenCpuNs();
    const RunResult result = RunToEnd(argv);
    EXPECT_TRUE(result.started) << result.error;
    return platform::WaitedChildrenCpuNs() - before;
  };
  EXPECT_LT(used({"sleep", "0.3"}), 150000000u);
  EXPECT_GT(used({"/bin/sh", "-c", "i=0; while [ $i -lt 300000 ]; do i=$((i+1)); done"}),
            10000000u);
}

TEST(ProcessTest, FindProgramSearchesPath) {
  EXPECT_EQ("/bin/sh", platform::FindProgram("/bin/sh"));
  EXPECT_TRUE(fs::path(platform::FindProgram("sh")).is_absolute());
  EXPECT_EQ("", platform::FindProgram("ks2-no-such-program"));
  // Entries that depend on the current folder are passed over. Enough ".." reach /bin from
  // anywhere, so a search that followed relative entries would find sh here.
  std::string upToBin;
  for (int i = 0; i < 40; ++i) upToBin += "../";
  upToBin += "bin";
  ASSERT_TRUE(fs::exists(upToBin + "/sh"));
  ScopedEnvironment path("PATH", (":.:" + upToBin).c_str());
  EXPECT_EQ("", platform::FindProgram("sh"));
}

TEST(ProcessTest, AffinityHoldsEveryThread) {
  const uint64_t original = platform::ProcessAffinity();
  if (original == 0 || platform::UsableProcessorCount() > 64) GTEST_SKIP() << "mask out of reach";
  const uint64_t lowest = original & ~(original - 1);
  std::atomic<bool> go{false};
  uint64_t seenByOtherThread = 0;
  std::thread other([&] {
    while (!go.load()) std::this_thread::yield();
    seenByOtherThread = platform::ProcessAffinity();
  });
  const bool held = platform::SetProcessAffinity(lowest);
  go = true;
  other.join();
  EXPECT_TRUE(held);
  EXPECT_EQ(lowest, platform::ProcessAffinity());
  EXPECT_EQ(lowest, seenByOtherThread);
  EXPECT_EQ(1, platform::UsableProcessorCount());
  EXPECT_TRUE(platform::SetProcessAffinity(original));
  EXPECT_EQ(original, platform::ProcessAffinity());
  EXPECT_FALSE(platform::SetProcessAffinity(0));
  // Only processors the machine lacks are sure to be refused: the process may have started under
  // a narrower mask (taskset) that it is free to widen.
  const unsigned present = std::thread::hardware_concurrency();
  if (present > 0 && present < 64) {
    EXPECT_FALSE(platform::SetProcessAffinity(~uint64_t{0} << present));
    EXPECT_EQ(original, platform::ProcessAffinity());
  }
}

}  // namespace
