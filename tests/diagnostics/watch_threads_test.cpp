// The stall watch and the freeze watchdog in a process of their own: the threshold is read at
// start-up, and "Close the game" ends the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/diagnostics/crash_test_support.h"
#include "tests/support/test_dirs.h"
#include "tests/support/x_server.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunProcess;

const std::string kProbe =
    std::string(ks2test::BinaryDir()) + "/fixtures/stack_probe/ks2_stack_probe";

std::vector<std::string> StallLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream stream(output);
  std::string line;
  while (std::getline(stream, line)) {
    if (line.rfind("[stall] ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

TEST(StallWatch, AStuckBatchIsReportedSixTimesWithItsStack) {
  const testing::ProcessRun run = RunProcess({"env", "PS2HOST_STALL_WATCH=200", kProbe, "stall"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::vector<std::string> lines = StallLines(run.output);
  ASSERT_EQ(lines.size(), 6u) << run.output;
  const std::regex form(R"(^\[stall\] (\d+) ms: GS: (.*)$)");
  long previous = 0;
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, form)) << line;
    const long ms = std::stol(match[1].str());
    EXPECT_GE(ms, 200);
    EXPECT_GT(ms, previous);
    previous = ms;
    // The short batch (20 ms) never shows; the stuck one is named at the top of its stack.
    EXPECT_THAT(match[2].str(), HasSubstr("StuckBatch")) << line;
  }
}

TEST(StallWatch, UnsetEmptyOrZeroStartsNothing) {
  for (const char* setting :
       {"", "PS2HOST_STALL_WATCH=", "PS2HOST_STALL_WATCH=0", "PS2HOST_STALL_WATCH=abc"}) {
    std::vector<std::string> argv = {"env", "-u", "PS2HOST_STALL_WATCH"};
    if (*setting != '\0') argv.push_back(setting);
    argv.push_back(kProbe);
    argv.push_back("stall");
    const testing::ProcessRun run = RunProcess(argv);
    EXPECT_EQ(run.exitCode, 0) << setting;
    EXPECT_THAT(run.output, HasSubstr("threshold 0")) << setting;
    EXPECT_THAT(run.output, Not(HasSubstr("[stall]"))) << setting;
  }
}

TEST(FreezeWatchdog, CloseTheGameEndsTheProcessWithCodeThreeAfterItsLine) {
  const fs::path folder = fs::path(::testing::TempDir()) / "freeze_close";
  fs::remove_all(folder);
  fs::create_directories(folder);
  const testing::ProcessRun run = RunProcess({"env", "-u", "PS2HOST_TEST_HANG", "-u", "DISPLAY",
                                              "PROBE_CLOSE=1", kProbe, "freeze", folder.string()});
  EXPECT_EQ(run.exitCode, 3) << run.output;
  EXPECT_THAT(run.output, HasSubstr("[freeze] the game has not answered for 20."));
  EXPECT_THAT(run.output, HasSubstr("[freeze]   the window's thread: "));
  EXPECT_THAT(run.output, HasSubstr("HungWindowLoop"));
  const std::string last = "[freeze] the player closed the game\n";
  ASSERT_GE(run.output.size(), last.size());
  EXPECT_EQ(run.output.substr(run.output.size() - last.size()), last) << run.output;
  EXPECT_EQ(testing::WaitForArchives(folder, 1, 0).size(), 1u);
}

// The real box on an X server of its own (found by -displayfd: xvfb-run -a can pick a number that a
// parallel test's server takes first): xdotool clicks "Close the game", the rightmost button (the
// probe's message, and so the box's layout, is always the same). Before each click the box's
// place and map state are read from the window itself, and the clicks go on until the probe ends,
// since under load a click on a box not yet ready can fall through.
TEST(FreezeWatchdog, ClickingCloseTheGameOnTheRealBoxEndsWithCodeThree) {
  const fs::path folder = fs::path(::testing::TempDir()) / "freeze_click";
  fs::remove_all(folder);
  fs::create_directories(folder);
  XvfbServer server("1280x720x24");
  ASSERT_TRUE(server.Running());
  const std::string script =
      "\"$0\" freeze \"$1\" > \"$1/out.txt\" 2>&1 & pid=$!\n"
      "field() { echo \"$info\" | sed -n \"s/^ *$1: *//p\"; }\n"
      "for i in $(seq 1 300); do\n"
      "  kill -0 $pid 2>/dev/null || break\n"
      "  id=$(xwininfo -root -tree | grep '\"Probe\"' | awk '{print $1}' | head -1)\n"
      "  info=$([ -n \"$id\" ] && xwininfo -id \"$id\" 2>/dev/null)\n"
      "  if echo \"$info\" | grep -q IsViewable; then\n"
      "    x=$(field 'Absolute upper-left X'); y=$(field 'Absolute upper-left Y')\n"
      "    w=$(field Width); h=$(field Height)\n"
      "    echo \"click in ${w}x${h}+${x}+${y}\"\n"
      "    xdotool mousemove $((x + w - 114)) $((y + h - 25)) click 1\n"
      "  fi\n"
      "  sleep 0.3\n"
      "done\n"
      "wait $pid; echo \"exit $?\"\n";
  const testing::ProcessRun run =
      RunProcess({"env", "-u", "PROBE_CLOSE", "-u", "PS2HOST_TEST_HANG", "timeout", "150", "sh",
                  "-c", script, kProbe, folder.string()});
  EXPECT_THAT(run.output, HasSubstr("exit 3")) << run.output;
  std::ifstream out(folder / "out.txt");
  const std::string said{std::istreambuf_iterator<char>(out), std::istreambuf_iterator<char>()};
  const std::string last = "[freeze] the player closed the game\n";
  ASSERT_GE(said.size(), last.size()) << said;
  EXPECT_EQ(said.substr(said.size() - last.size()), last) << said;
}

TEST(DebuggerAttached, TrueOnlyUnderATracer) {
  EXPECT_THAT(RunProcess({kProbe, "tracer"}).output, HasSubstr("traced 0"));
  const testing::ProcessRun traced =
      RunProcess({"gdb", "-batch", "-nx", "-ex", "run", "--args", kProbe, "tracer"});
  EXPECT_THAT(traced.output, HasSubstr("traced 1")) << traced.output;
}

}  // namespace
}  // namespace ps2host
