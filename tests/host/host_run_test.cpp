#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/process.h"

// End-to-end runs of the ks2 executable on the test title: exit codes, reason lines and the host
// report, from the outside, as a player's or a script's command line sees them.
namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kBuild = KS2_BINARY_DIR;
const std::string kExecutable = kBuild + "/ks2";
const std::string kDisc = kBuild + "/testtitle/ks2test.iso";
const std::string kBoot = kBuild + "/testtitle/SLUS_297.61";

struct RunResult {
  int exitCode = -1;
  std::string output;
};

RunResult RunKs2(const std::vector<std::string>& arguments,
                 const std::string& program = kExecutable) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::SpawnOptions options;
  options.captureOutput = true;
  std::string error;
  auto child = platform::SpawnProcess(argv, options, &error);
  RunResult run;
  if (!child) {
    ADD_FAILURE() << error;
    return run;
  }
  child->ReadOutput(&run.output);
  if (!child->Wait(60'000'000'000, &run.exitCode)) child->Kill();
  return run;
}

// The title's boot executable with another entry: each St* function ends a run its own way.
std::string TitleWithEntry(uint32_t entry) {
  std::ifstream in(kBoot, std::ios::binary);
  std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (int i = 0; i < 4; ++i) bytes.at(24 + i) = static_cast<char>(entry >> (8 * i));
  const std::string path =
      (fs::path(::testing::TempDir()) / ("entry_" + std::to_string(entry) + ".elf")).string();
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

class HostRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kExecutable) || !fs::exists(kDisc)) GTEST_SKIP() << "ks2 or the disc not built";
  }
};

struct EndCase {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;
  const char* reasonLine;
};

TEST_F(HostRun, EachEndHasItsCodeAndReason) {
  const std::string notElf = (fs::path(::testing::TempDir()) / "not_an_elf.bin").string();
  std::ofstream(notElf) << "plain text, long enough to be read but not an executable file.";
  const EndCase cases[] = {
      {"title from its disc",
       {"--disc", kDisc, "--virtual-time"},
       0,
       "the guest exited with code 246"},
      {"guest exit code is not the process's",
       {TitleWithEntry(0x00130040), "--virtual-time"},
       0,
       "the guest exited with code 5"},
      {"trap", {TitleWithEntry(0x00130080), "--virtual-time"}, 2, "stopped: a trap at 0x00130080"},
      {"memory fault",
       {TitleWithEntry(0x00130100), "--virtual-time"},
       2,
       "stopped: a read at 0x0A000000, outside guest memory"},
      {"time limit in a loop",
       {TitleWithEntry(0x001300C0), "--virtual-time", "--timeout", "1"},
       2,
       "stopped: the time limit, in the loop at 0x001300C0"},
      {"missing executable",
       {"/nonexistent/game.elf"},
       2,
       "stopped: cannot open the executable /nonexistent/game.elf"},
      {"not an ELF file", {notElf}, 2, nullptr},
      {"unreadable disc", {"--disc", notElf}, 2, nullptr},
  };
  for (const EndCase& c : cases) {
    const RunResult run = RunKs2(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << run.output;
    EXPECT_THAT(run.output, HasSubstr("\n=== host report ===\n")) << c.name;
    if (c.reasonLine != nullptr) {
      EXPECT_THAT(run.output, HasSubstr(std::string("=== host report ===\n") + c.reasonLine + "\n"))
          << c.name;
    }
  }
  EXPECT_THAT(RunKs2({notElf}).output, HasSubstr("stopped: " + notElf + " is not an ELF file\n"));
  EXPECT_THAT(RunKs2({"--disc", notElf}).output,
              HasSubstr("stopped: the disc image has no executable to boot (SYSTEM.CNF)\n"));
  EXPECT_THAT(RunKs2({"--disc", "/nonexistent/disc.iso"}).output,
              HasSubstr("stopped: cannot open the disc image /nonexistent/disc.iso\n"));
}

TEST_F(HostRun, CommandLineFaultsEndWith64WithoutARun) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--bogus"}, {"--disc"}, {"--disc", kDisc, "--timeout", "soon"}}) {
    const RunResult run = RunKs2(arguments);
    EXPECT_EQ(run.exitCode, 64) << arguments[0];
    EXPECT_THAT(run.output, Not(HasSubstr("host report")));
  }
}

TEST_F(HostRun, ReportShowsPeeksLimitsAndCounts) {
  const RunResult run = RunKs2({"--disc", kDisc, "--virtual-time", "--limit", "2", "--peek",
                                "0x0A000000", "--peek", "0x00130000"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string noStorage =
      "memory at 0x0A000000:\n  +00  --------  --------  --------  --------"
      "\n  +10  --------  --------  --------  --------\n  +20  --------  -"
      "-------  --------  --------\n  +30  --------  --------  --------  "
      "--------\n";
  EXPECT_THAT(run.output, HasSubstr(noStorage));
  // _start begins with lui sp, 0x0200 (0x3C1D0200).
  EXPECT_THAT(run.output, HasSubstr("memory at 0x00130000:\n  +00  3C1D0200"));
  // --limit 2 cuts the most-called list, while the distinct count still counts everything.
  const size_t most = run.output.find("most called:\n");
  ASSERT_NE(most, std::string::npos);
  const size_t registers = run.output.find("device registers read", most);
  const std::string list = run.output.substr(most, registers - most);
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 3) << list;
  EXPECT_THAT(run.output, HasSubstr("functions executed: 9 distinct\n"));
  EXPECT_THAT(run.output, HasSubstr("kernel services used:\n     4 "));
}

}  // namespace
}  // namespace ps2host
