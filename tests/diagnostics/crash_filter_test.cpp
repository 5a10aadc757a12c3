// Crashes of a real process: the "[crash]" lines for each way a host run can crash, checked
// against eu-addr2line, and the report child that an armed run starts exactly once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "tests/diagnostics/crash_test_support.h"
#include "tests/support/test_dirs.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::RunProcess;
using testing::WaitForArchives;

const std::string kProbe =
    std::string(ks2test::BinaryDir()) + "/fixtures/crash_probe/ks2_crash_probe";

size_t Count(const std::string& text, const std::string& piece) {
  size_t count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

struct CrashWay {
  const char* way;
  int signal;
  const char* firstLine;        // a regular expression of the "[crash] signal" line
  const char* innermostOfOurs;  // a symbol among the symbolised frames; null: none are named
  const char* extra;            // another line that must be there, or empty
};

void PrintTo(const CrashWay& way, std::ostream* out) { *out << way.way; }

class CrashWays : public ::testing::TestWithParam<CrashWay> {};

TEST_P(CrashWays, PrintTheSignalTheAccessAndTheStack) {
  const CrashWay& c = GetParam();
  const testing::ProcessRun run = RunProcess({kProbe, c.way});
  EXPECT_EQ(run.exitCode, 128 + c.signal) << run.output;
  EXPECT_THAT(run.output, ContainsRegex(c.firstLine)) << run.output;
  EXPECT_EQ(Count(run.output, "[crash] signal "), 1u) << run.output;
  if (c.innermostOfOurs != nullptr) {
    EXPECT_THAT(run.output, ContainsRegex("\\[crash\\]   ks2_crash_probe\\+0x[0-9A-F]+ [^\n]*" +
                                          std::string(c.innermostOfOurs)))
        << run.output;
  } else {
    EXPECT_THAT(run.output, ContainsRegex("\\[crash\\]   ks2_crash_probe\\+0x[0-9a-f]+\n"));
    EXPECT_THAT(run.output, Not(ContainsRegex("\\[crash\\]   [^\n]*\\+0x[0-9A-F]+ ")));
  }
  if (*c.extra != '\0') {
    EXPECT_THAT(run.output, HasSubstr(c.extra));
  }
  // The way out that the signal takes runs the end step too, once the stack is told.
  EXPECT_EQ(Count(run.output, "probe: the end step ran\n"), 1u) << run.output;
  EXPECT_GT(run.output.find("probe: the end step ran"), run.output.rfind("[crash]   "))
      << run.output;
}

INSTANTIATE_TEST_SUITE_P(
    Probe, CrashWays,
    ::testing::Values(
        CrashWay{"null-write", 11,
                 "\\[crash\\] signal 11 \\(SIGSEGV, code 1\\) at 0x[0-9a-f]+ on thread [0-9]+ "
                 "\\(write 0x0\\)\n",
                 "WriteThroughNull", ""},
        CrashWay{"abort", 6, "\\[crash\\] signal 6 \\(SIGABRT, code -6\\) at 0x[0-9a-f]+ on thread",
                 "main", ""},
        CrashWay{"throw", 6, "\\[crash\\] signal 6 \\(SIGABRT", "main",
                 "[crash] uncaught exception: the probe's own exception\n"},
        CrashWay{"fiber-overflow", 11,
                 "\\[crash\\] signal 11 \\(SIGSEGV, code 2\\) [^\n]* \\(write 0x", "Recurse", ""},
        CrashWay{"two-threads", 11, "\\[crash\\] signal 11 \\(SIGSEGV", "WriteThroughNull", ""},
        CrashWay{"small-signal-stack", 11, "\\[crash\\] signal 11 \\(SIGSEGV", nullptr,
                 "[crash] (no names: this thread's signal stack is too small to read them)\n"}),
    [](const ::testing::TestParamInfo<CrashWay>& info) {
      std::string name = info.param.way;
      for (char& c : name) c = c == '-' ? '_' : c;
      return name;
    });

// The raw frames' module offsets name the same functions for an independent reader.
TEST(CrashFilterTest, RawOffsetsAgreeWithEuAddr2line) {
  const testing::ProcessRun run = RunProcess({kProbe, "null-write"});
  std::smatch raw;
  ASSERT_TRUE(std::regex_search(run.output, raw,
                                std::regex("\\[crash\\]   ks2_crash_probe\\+(0x[0-9a-f]+)\n")))
      << run.output;
  const testing::ProcessRun named = RunProcess({"eu-addr2line", "-f", "-C", "-e", kProbe, raw[1]});
  EXPECT_EQ(named.exitCode, 0) << named.output;
  EXPECT_THAT(named.output, HasSubstr("WriteThroughNull")) << named.output;
}

TEST(CrashFilterTest, ADirectRunStartsNoChildAndAnArmedOneExactlyOne) {
  const fs::path folder = fs::path(::testing::TempDir()) / "armed";
  fs::remove_all(folder);
  fs::create_directories(folder);
  // Not armed: no game folder, so nothing can be written anywhere.
  const testing::ProcessRun direct = RunProcess({kProbe, "null-write"});
  EXPECT_THAT(direct.output, Not(HasSubstr("[report]")));
  // Armed, two threads crashing at once: one set of lines, one child, one archive.
  // Without a display the child's dialog goes to stderr instead of waiting for a click.
  const testing::ProcessRun armed = RunProcess(
      {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", kProbe, "two-threads", folder.string()});
  EXPECT_EQ(Count(armed.output, "[crash] signal "), 1u) << armed.output;
  const auto archives = WaitForArchives(folder, 1);
  ASSERT_EQ(archives.size(), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(WaitForArchives(folder, 2, 0).size(), 1u);
  EXPECT_THAT(archives[0].filename().string(),
              ::testing::MatchesRegex("probe-0\\.1-[0-9]{8}-[0-9]{6}\\.zip"));
  const testing::ProcessRun listing =
      RunProcess({"unzip", "-p", archives[0].string(), "report.txt"});
  EXPECT_THAT(listing.output,
              HasSubstr("What happened: it crashed (the [crash] lines at the end of the log say "
                        "where)\r\n"));
}

// ks2 in plain mode (a copy in a game folder of its own, its disc in the settings) with a test
// crash: the log holds the lines, the report child writes the archive and shows no dialog.
TEST(CrashFilterTest, APlainModeTestCrashLeavesItsLinesAndAnArchive) {
  const std::string build = ks2test::BinaryDir();
  const fs::path folder = fs::path(::testing::TempDir()) / "plain crash";
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::copy_file(build + "/ks2", folder / "ks2");
  std::ofstream(folder / "pc_settings.ini") << "disc=" << build << "/testtitle/ks2test.iso\n";
  const testing::ProcessRun run =
      RunProcess({"env", "PS2HOST_NO_LAUNCHER=1", "PS2HOST_TEST_CRASH=1",
                  "DISPLAY=", (folder / "ks2").string()});
  EXPECT_EQ(run.exitCode, 128 + 11) << run.output;
  const auto archives = WaitForArchives(folder, 1);
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_THAT(archives[0].filename().string(),
              ::testing::MatchesRegex("ks2-0\\.1-[0-9]{8}-[0-9]{6}\\.zip"));
  // The named frames follow the archive.
  const std::regex frame(
      "\\[crash\\]   ks2\\+0x[0-9A-F]+ [^\n]*diagnostics/crash_filter.cpp:[0-9]+\n");
  std::stringstream log;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);;) {
    log.str("");
    log << std::ifstream(folder / "ks2.log").rdbuf();
    if (std::regex_search(log.str(), frame) || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_THAT(log.str(), HasSubstr("[report] a test's crash in 1 s\n"));
  EXPECT_THAT(log.str(),
              ContainsRegex("\\[crash\\] signal 11 \\(SIGSEGV, code 1\\) at 0x[0-9a-f]+ on "
                            "thread [0-9]+ \\(write 0x0\\)\n"));
  EXPECT_TRUE(std::regex_search(log.str(), frame)) << log.str();
  EXPECT_THAT(log.str(), Not(HasSubstr("Kestrune 2 crashed.")));  // no dialog, not even headless
  const testing::ProcessRun members = RunProcess({"zipinfo", "-1", archives[0].string()});
  EXPECT_THAT(members.output, HasSubstr("report.txt\nks2.log\n"));
}

}  // namespace
}  // namespace ps2host
