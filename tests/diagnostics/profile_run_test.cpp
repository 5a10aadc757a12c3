// Profiled runs of the title through ks2: the trace's tracks and marks, the recording's start
// frame, CPU shares on the statistics lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/test_dirs.h"

namespace ps2host {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBuild = ks2test::BinaryDir();

struct RunResult {
  // Stays -1 when ks2 cannot be started, so a check for exit code 0 fails then too.
  int exitCode = -1;
  std::string output;
};

// ks2 on the title's disc with the variables set, standard error joined to the output.
RunResult RunTitle(const std::vector<std::string>& variables,
                   const std::vector<std::string>& options) {
  // The env command takes the leading NAME=value arguments as variables and runs the rest, so the
  // settings reach ks2 without changing the test's own environment. The variables must therefore
  // come before the program's path.
  std::vector<std::string> argv = {"env"};
  argv.insert(argv.end(), variables.begin(), variables.end());
  argv.push_back(kBuild + "/ks2");
  argv.push_back("--disc");
  argv.push_back(kBuild + "/testtitle/ks2test.iso");
  argv.insert(argv.end(), options.begin(), options.end());
  platform::SpawnOptions spawn;
  spawn.captureOutput = true;
  spawn.errorsToOutput = true;
  RunResult run;
  auto child = platform::SpawnProcess(argv, spawn);
  if (!child) {
    ADD_FAILURE() << "cannot start ks2";
    return run;
  }
  // Reading comes first so that ks2 cannot stall on a full pipe. A run that has not ended after a
  // further 120 s is killed.
  child->ReadOutput(&run.output);
  if (!child->Wait(120'000'000'000, &run.exitCode)) child->Kill();
  return run;
}

// A file that cannot be opened gives an empty string, so a missing trace shows up as a failed text
// check in the caller.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Matches do not overlap here. The empty braces become a default-constructed iterator, which marks
// the end of the sequence.
size_t Count(const std::string& text, const std::regex& pattern) {
  return static_cast<size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), {}));
}

TEST(ProfileRunTest, ARealTimeRunRecordsBothThreadsFramesAndWaits) {
  const std::string trace = ::testing::TempDir() + "title.json";
  const RunResult run =
      RunTitle({"PS2HOST_PROFILE=" + trace}, {"--timeout", "30", "--frame-times", "20"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("the guest exited with code 246"));
  // Every thread that registered has its share, in the order they registered (which the threads
  // started at the same moment decide among themselves).
  std::smatch cpu;
  ASSERT_TRUE(
      std::regex_search(run.output, cpu, std::regex("\\[frames\\] 20-40: [^\n]*; CPU: ([^\n]*)\n")))
      << run.output;
  std::vector<std::string> others;
  // The added separator lets the first entry match the same pattern as the others: "EE 90%, GS 5%"
  // becomes ", EE 90%, GS 5%".
  const std::string rest = ", " + cpu[1].str();
  const std::regex share(", ([A-Za-z0-9 ]+) [0-9]+%");
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), share);
       it != std::sregex_iterator(); ++it) {
    others.push_back((*it)[1]);
  }
  // Sorting removes the dependence on registration order. The list is compared whole, so an extra
  // thread fails the test just as a missing one does.
  std::sort(others.begin(), others.end());
  EXPECT_EQ(others, (std::vector<std::string>{"EE", "GS", "VIF1 worker", "vertical blank timer"}));
  EXPECT_THAT(run.output, HasSubstr("no pictures shown (no window, or the software GS's): the "
                                    "blanks alone\ninterval: median 16."));
  EXPECT_THAT(run.output, HasSubstr("the timeline: " + trace + " ("));
  const std::string text = ReadText(trace);
  EXPECT_THAT(text, HasSubstr("\"args\":{\"name\":\"EE\"}"));
  EXPECT_THAT(text, HasSubstr("\"args\":{\"name\":\"vertical blank timer\"}"));
  EXPECT_THAT(text, HasSubstr("\"args\":{\"name\":\"GS\"}"));
  // "X" is the trace format's complete event, one with a duration. The counts are lower bounds
  // because a real-time run varies with the host.
  EXPECT_GT(Count(text, std::regex("\\{\"ph\":\"X\",\"name\":\"busy\"")), 0u);
  EXPECT_GE(Count(text, std::regex("\"name\":\"frame\"")), 120u);
  EXPECT_GT(Count(text, std::regex("\\{\"ph\":\"X\",\"name\":\"idle\"")), 10u);
}

TEST(ProfileRunTest, RecordingStartsAtTheFrameAskedAndNotAfterTheEnd) {
  const std::string trace = ::testing::TempDir() + "from.json";
  const RunResult from = RunTitle({"PS2HOST_PROFILE=" + trace, "PS2HOST_PROFILE_FROM=100"},
                                  {"--virtual-time", "--timeout", "30"});
  ASSERT_EQ(from.exitCode, 0) << from.output;
  const std::string text = ReadText(trace);
  std::smatch first;
  // Excluding the closing brace keeps the match inside one event, so the value found belongs to
  // the first frame mark and not to a later one.
  ASSERT_TRUE(
      std::regex_search(text, first, std::regex("\"name\":\"frame\"[^}]*\"value\":([0-9]+)")))
      << text.substr(0, 500);
  EXPECT_EQ(first[1], "100");

  // The second run uses the same path, so the file left by the first would make the final
  // existence check fail.
  std::filesystem::remove(trace);
  // The start frame lies beyond the run's end. That is no error: ks2 still exits with 0, but
  // prints neither a pacing summary nor a trace.
  const RunResult late = RunTitle({"PS2HOST_PROFILE=" + trace, "PS2HOST_PROFILE_FROM=100000"},
                                  {"--virtual-time", "--timeout", "30"});
  EXPECT_EQ(late.exitCode, 0) << late.output;
  EXPECT_THAT(late.output,
              HasSubstr("[profile] nothing recorded (PS2HOST_PROFILE_FROM past the run's end?)\n"));
  EXPECT_THAT(late.output, Not(HasSubstr("=== frame pacing")));
  EXPECT_FALSE(std::filesystem::exists(trace));
}

}  // namespace
}  // namespace ps2host
