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

// withErrors: standard error joins standard output in the order ks2 wrote them.
RunResult RunKs2(const std::vector<std::string>& arguments, bool withErrors = false) {
  std::vector<std::string> argv = {kExecutable};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = withErrors;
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
  EXPECT_THAT(run.output, HasSubstr("functions executed: 34 distinct\n"));
  // Every range runs in the one boot: the kernel's four threads, the SIF demonstration's four
  // transfers answered by the title's IOP module, the IOP services' 19 steps (a bind and a call
  // each, after the module's own load: the receive address, a bind and a call), and the 120 blanks
  // before Exit. iSignalSema and WaitSema count the 120 blanks, the kernel's alarm and timer
  // interrupt, and the SIF packets: 2 for the module's load, 4 for the SIF demonstration (its
  // procedure 2 sends a command before its end), 38 for the services' steps.
  EXPECT_THAT(run.output, HasSubstr("kernel services used:\n"
                                    "   -67  iSignalSema              x166\n"
                                    "     4  Exit                     x1\n"
                                    "    16  AddIntcHandler           x2\n"));
  for (const char* line :
       {"    32  CreateThread             x4\n", "    68  WaitSema                 x166\n",
        "   119  SifSetDma                x45\n"}) {
    EXPECT_THAT(run.output, HasSubstr(line));
  }
}

std::string Identify(const fs::path& image) {
  platform::SpawnOptions options;
  options.captureOutput = true;
  auto child = platform::SpawnProcess({"identify", "-format", "%m %w %h", image.string()}, options);
  std::string text;
  int code = -1;
  if (!child || !child->ReadOutput(&text) || !child->Wait(30'000'000'000, &code) || code != 0) {
    return {};
  }
  return text;
}

// The title's disc in virtual time: frames pass while the guest sleeps between blanks, the
// frame step prints its statistics and dumps pictures, and --until-frame ends the run with 0.
TEST_F(HostRun, UntilFrameStopsTheTitleWithStatisticsAndDumps) {
  const fs::path frames = fs::path(::testing::TempDir()) /
                          ("until_frame_" + std::to_string(platform::CurrentProcessId()));
  fs::remove_all(frames);
  fs::create_directories(frames);
  const RunResult run =
      RunKs2({"--disc", kDisc, "--virtual-time", "--until-frame", "60", "--frame-times", "20",
              "--frames", frames.string(), "--frames-every", "30"},
             true);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output,
              HasSubstr("=== host report ===\nstopped: frame 60 reached (--until-frame)\n"));
  for (const char* span : {"[frames] 0-20: ", "[frames] 20-40: ", "[frames] 40-60: "}) {
    EXPECT_THAT(run.output, HasSubstr(span));
  }
  EXPECT_THAT(run.output, Not(HasSubstr("[frames] 60-")));
  for (const char* name : {"frame_000030.bmp", "frame_000060.bmp"}) {
    ASSERT_TRUE(fs::exists(frames / name)) << name << "\n" << run.output;
    EXPECT_EQ(fs::file_size(frames / name), 1146934u) << name;
    const std::string identified = Identify(frames / name);
    if (identified.empty()) GTEST_SKIP() << "ImageMagick's identify is not usable";
    EXPECT_EQ(identified, "BMP3 640 448") << name;
  }
  EXPECT_FALSE(fs::exists(frames / "frame_000090.bmp"));
  fs::remove_all(frames);
}

// --real-time-from switches a virtual-time run to paced real time at its frame; the blanks after
// it come from the timer thread (a few of them, about 17 ms each), and the stop still ends in 0.
TEST_F(HostRun, RealTimeFromSwitchesAtItsFrame) {
  const RunResult run = RunKs2({"--disc", kDisc, "--virtual-time", "--real-time-from", "3",
                                "--until-frame", "6", "--frame-times", "3"},
                               true);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, HasSubstr("[host] real time from frame 3\n"));
  EXPECT_THAT(run.output, HasSubstr("stopped: frame 6 reached (--until-frame)\n"));
  // Host time between the lines of frames 3 and 6 is real blanks' time: no exact value.
  EXPECT_THAT(run.output, HasSubstr("[frames] 3-6: "));
}

}  // namespace
}  // namespace ps2host
