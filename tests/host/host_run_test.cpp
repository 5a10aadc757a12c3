#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "guest/function_table.h"
#include "platform/process.h"
#include "tests/support/shared_run.h"
#include "tests/support/test_dirs.h"
#include "tests/support/title_paths.h"

// End-to-end runs of the ks2 executable on the test title: exit codes, reason lines and the host
// report, from the outside, as a player's or a script's command line sees them.
namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using ks2test::kBuild;
using ks2test::kDisc;
using ks2test::kExecutable;
const std::string kBoot = kBuild + "/testtitle/SLUS_297.61";

// The translated-function table's name for the address, or the address as the report writes it.
std::string TableName(uint32_t address) {
  for (uint64_t i = 0; i < lifted::kFunctionTableCount; ++i) {
    const FunctionEntry& entry = lifted::kFunctionTable[i];
    if (entry.address == address && entry.name != nullptr) return entry.name;
  }
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", address);
  return text;
}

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

// The disc's run in virtual time with nothing else asked, which several tests look at: started
// once for the suite.
const std::vector<std::string> kPlainRun = {"--disc", kDisc, "--virtual-time"};
RunResult PlainRun() {
  ks2test::SharedRunRequest request;
  request.argv = {kExecutable};
  request.argv.insert(request.argv.end(), kPlainRun.begin(), kPlainRun.end());
  request.errorsToOutput = false;
  request.limitNs = 60'000'000'000;
  const ks2test::SharedRun& run = ks2test::RunShared(request);
  return {run.exitCode, run.output};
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
      {"title from its disc", kPlainRun, 0, "the guest exited with code 246"},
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
    const RunResult run = c.arguments == kPlainRun ? PlainRun() : RunKs2(c.arguments);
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

// Dropping an image on the program passes it as the executable: the run says what the file is
// and how to play it, for each form of image, and an ordinary non-ELF file keeps its own words.
TEST_F(HostRun, ADiscImageGivenAsTheExecutableNamesDisc) {
  struct ImageCase {
    const char* file;
    const char* kind;
  };
  for (const ImageCase& c :
       {ImageCase{"ks2test.iso", "an ISO 9660 disc image"},
        ImageCase{"ks2test.bin", "an ISO 9660 disc image"}, ImageCase{"ks2test.cue", "a CUE sheet"},
        ImageCase{"ks2test.chd", "a CHD disc image"}}) {
    const std::string image = kBuild + "/testtitle/" + c.file;
    const RunResult run = RunKs2({image, "--virtual-time"});
    EXPECT_EQ(run.exitCode, 2) << c.file << "\n" << run.output;
    EXPECT_THAT(run.output,
                HasSubstr("stopped: " + image + " is " + c.kind +
                          ", not an executable: to play it, give it with --disc " + image + "\n"))
        << c.file;
  }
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
  // The distinct count is the functions the title's one boot reaches: each part's entry and
  // the functions it calls, and the copy GcCopySelf makes of itself and runs (at 0x00180000,
  // without a name). The full most-called list names each once.
  std::set<std::string> reached = {
      "_start",         "StRunAll",      "StWaitBlanks",  "StBlankHandler", "StCheckLog",
      "StCheckLogs",    "GcMain",        "GcCallTwice",   "GcIncrement",    "GcTailCaller",
      "GcDouble",       "GcSwitch",      "GcCopySelf",    "0x00180000",     "KnDemo",
      "KnLog",          "KnSpawn",       "KnWorker",      "KnSleeper",      "KnAlarmHandler",
      "KnTimerHandler", "ArFpuDemo",     "ArPackedBytes", "ArVu0Demo",      "ArVu0Kernel",
      "SfDemo",         "SfLog",         "SfDescriptor",  "SfTransact",     "SfSifHandler",
      "SfHeader",       "sceGsSyncPath", "GsDemo",        "GsCopy",         "GsFill",
      "GsReadBack",     "GsReadCompare", "SvLog",         "SvStep",         "SvLoadModule",
      "SvDemo",         "DmDemo",        "DmHandler",     "IpDemo",         "IpChecksum",
      "IpWaitEnds",     "IpFromHandler", "IpToHandler",   "SoDemo",         "SoCall",
      "SoLog",          "SoStage",       "SoNote",        "SoStatus"};
  // The PC effects range.
  reached.insert("FxDemo");
  // The movie range: its demonstration, its stream callback and its sceMpeg routines.
  reached.insert({"MvDemo", "MvStrCallback", "sceMpegInit", "sceMpegCreate",
                  "sceMpegAddStrCallback", "sceMpegDemuxPss", "sceMpegGetPicture", "sceMpegIsEnd",
                  "sceMpegDelete"});
  // The frame loop range: the pad's open at the start and the loop with its helpers.
  reached.insert({"FlPadOpen", "FlDemo", "FlCopy", "FlStart", "FlChain"});
  // The game range: its scenes and movie, and the mission loop with the game's routines it calls
  // and the title's simulation.
  reached.insert(
      {"GmMain",        "GmScene",         "GmBlank",         "GmGsSetup",     "GmCheck",
       "GmMissionLoop", "GmFrameBoundary", "GmGsSetupEntry",  "GmMovie",       "GmMovieFields",
       "GmMovieFrame",  "GmPadEdge",       "GmTerrainKick",   "GmHud",         "GmObjectList",
       "GmRender",      "GmTerrainBuild",  "GmSoundTick",     "GmBgmPoll",     "GmMusicStop",
       "GmCutsceneSfx", "GmMessages",      "GmDialogueBox",   "GmStep",        "GmPlaceAll",
       "GmPutCamera",   "GmPassCheck",     "GmMissionStart",  "GmMusicFade",   "GmPadPoll",
       "GmBlankWait",   "GmReadPad",       "GmFreePlaySetup", "GmPlayerSetup", "GmStartCheck",
       "GmPadInput",    "GmCamera"});
  // The mission render's picture through the projection set-ups with the player over it, and the
  // garage menu's frame and the garage scene after the movie.
  reached.insert({"GmDrawScene", "GmDrawPlayer", "GmSceneEdge", "GmProjection", "GmCutsceneFov",
                  "GmGarageScene", "GmMenuProjection", "GmSubmenuProjection", "GmSubmenuSubmit",
                  "GmGarageModel"});
  // The HUD render's six slots and sheet sprite through the HUD kick.
  reached.insert({"GmHudDraw", "GmHudRadar", "GmHudAp", "GmHudEnergy", "GmHudWeapon", "GmHudTimer",
                  "GmHudHeat", "GmHudPacket", "GmHudSheet", "GmHudKick"});
  reached.insert({"GmMenuFrame", "GmMenuPut", "GmMenuWindowDraw", "GmMenuChainAdd",
                  "GmMenuThreeSlice", "GmMenuBordered", "GmMenuAlt", "GmMenuBackdrop",
                  "GmMenuVignette"});
  // The screens after the garage scene, each drawing through the game's 2D kick.
  reached.insert({"GmScreens", "GmScreenSprite", "GmVsHud", "GmVsRadar", "GmVsAp",
                  "GmTargetReticles", "GmReticlePivot", "GmReticleSprites", "GmDialogueText",
                  "GmDialogueFrame", "GmPauseDraw", "GmTitleScreen", "GmTitleMenu", "GmSplash"});
  EXPECT_THAT(run.output,
              HasSubstr("functions executed: " + std::to_string(reached.size()) + " distinct\n"));
  const RunResult full = RunKs2({"--disc", kDisc, "--virtual-time", "--limit", "1000"});
  const size_t fullMost = full.output.find("most called:\n");
  ASSERT_NE(fullMost, std::string::npos) << full.output;
  std::istringstream lines(full.output.substr(fullMost + 13));
  std::set<std::string> listed;
  for (std::string line; std::getline(lines, line) && line.rfind("  0x", 0) == 0;) {
    std::istringstream fields(line);
    std::string address, name;
    fields >> address >> name;
    // An override is listed by its own name ("KS2 ..."); the function it stands for is the table's.
    if (name == "KS2") name = TableName(static_cast<uint32_t>(std::stoul(address, nullptr, 16)));
    EXPECT_TRUE(listed.insert(name[0] == 'x' ? address : name).second) << line;
  }
  EXPECT_EQ(listed, reached);
  // The GS model's counts in the report.
  // The GS range's drawing packet's eleven primitives, the seven sprites of its later scenes and
  // the PC effects range's sprite, through the GIF channel (PATH3); then each of the frame loop's
  // 180 frames: the clear and the moving sprite through PATH3 (two packets) and the mesh's six
  // triangles in the packet VU1 kicks through PATH1; then each of the mission's 420 renders: the
  // background and three objects in one PATH3 packet, the player and its heading mark in another,
  // and the HUD's six slots and sheet sprite in a packet each; then the garage menu's six
  // sprites, one per VIF1 DIRECT packet (PATH2); then the garage scene's model sprite; last the
  // screens' eleven sprites, one packet each.
  EXPECT_THAT(run.output, HasSubstr("\nGS: 6937 primitives, "));
  EXPECT_THAT(run.output, HasSubstr("\nGIF tags: PATH1 180, PATH2 6, PATH3 4166; "));
  EXPECT_THAT(run.output, HasSubstr(", 180 XGKICKs; started at 0x0 x1 0x800 x180\n"));
  // Every range runs in the one boot: the kernel's four threads, the SIF demonstration's four
  // transfers answered by the title's IOP module, the IOP services' 19 steps (a bind and a call
  // each, after the module's own load: the receive address, a bind and a call), the sound range's
  // 45 driver and heap calls (a bind and a call each; 32 of them poll the song, three blanks
  // apart) and 5 staging transfers, the movie's 12 pictures a blank each, and the 120 blanks
  // before Exit. iSignalSema and WaitSema count the blanks (120, the sound range's 30 around its
  // note and 96 of polling, the movie's 12), the kernel's alarm and timer interrupt, and the SIF
  // packets: 2 for the module's load, 4 for the SIF demonstration (its procedure 2 sends a command
  // before its end), 38 for the services' steps, 90 for the sound range. Each wait for blanks adds
  // its own INTC handler. The frame loop adds 366: the pad's open at the start (2 packets, and a
  // SifSetDma of the receive address), its 18 blanks until the pad has had 160 refreshes and its
  // 180 frames, and 166 packets for the stream: the file's search, the open, four polls, the play,
  // its state each frame until it has ended (75 frames) and the close. The game range adds its
  // blanks (the mission loop's 420 passes, its cutscene's 180 among them, the movie's two, the
  // garage menu's one, the garage scene's one and the screens' one) and the 2 SIF packets of its
  // pad open.
  EXPECT_THAT(run.output, HasSubstr("kernel services used:\n"
                                    "   -67  iSignalSema              x1187\n"
                                    "     4  Exit                     x1\n"
                                    "    16  AddIntcHandler           x671\n"));
  for (const char* line :
       {"    32  CreateThread             x4\n", "    68  WaitSema                 x1187\n",
        "   119  SifSetDma                x311\n"}) {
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
// frame step prints its statistics and dumps pictures into a folder it makes, and --until-frame
// ends the run with 0.
TEST_F(HostRun, UntilFrameStopsTheTitleWithStatisticsAndDumps) {
  const fs::path base = fs::path(::testing::TempDir()) /
                        ("until_frame_" + std::to_string(platform::CurrentProcessId()));
  fs::remove_all(base);
  const fs::path frames = base / "new" / "frames";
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
  EXPECT_THAT(run.output, Not(HasSubstr("cannot")));
  EXPECT_TRUE(fs::exists(frames / "vu1_micro.bin"));
  // Frame dumps show the GS model's displayed picture: the title's GS range, its packet sent
  // through the GIF channel and its privileged writes, then the PC effects range's sprite.
  EXPECT_THAT(run.output, Not(HasSubstr("PATH3 0; image 0 quadwords;")));
  const std::string expected =
      std::string(ks2test::BinaryDir()) + "/fixtures/gs_memory/gs_title_run_frame.png";
  for (const char* name : {"frame_000030.bmp", "frame_000060.bmp"}) {
    ASSERT_TRUE(fs::exists(frames / name)) << name << "\n" << run.output;
    EXPECT_EQ(fs::file_size(frames / name), 1146934u) << name;
    const std::string identified = Identify(frames / name);
    EXPECT_EQ(identified, "BMP3 640 448") << name;
    platform::SpawnOptions options;
    options.captureOutput = true;
    options.errorsToOutput = true;
    auto child = platform::SpawnProcess(
        {"compare", "-alpha", "off", "-metric", "AE", (frames / name).string(), expected, "null:"},
        options);
    ASSERT_NE(child, nullptr);
    std::string difference;
    child->ReadOutput(&difference);
    int code = -1;
    child->Wait(60'000'000'000, &code);
    EXPECT_EQ(difference, "0") << name;
  }
  fs::remove_all(base);
}

// A dump folder that cannot be made is said once with its path and reason; the run still ends
// as it would have.
TEST_F(HostRun, DumpFolderThatCannotBeMadeIsSaid) {
  const fs::path file = fs::path(::testing::TempDir()) /
                        ("frames_file_" + std::to_string(platform::CurrentProcessId()));
  std::ofstream(file) << "a file where the folder's parent should be";
  const fs::path frames = file / "frames";
  const RunResult run = RunKs2({"--disc", kDisc, "--virtual-time", "--until-frame", "60",
                                "--frames", frames.string(), "--frames-every", "30"},
                               true);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string line = "[frames] cannot make the dump folder " + frames.string() + ": ";
  const size_t at = run.output.find(line);
  ASSERT_NE(at, std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(line, at + 1), std::string::npos) << "said more than once";
  fs::remove(file);
}

// Why a disc cannot be used comes on stderr just before the fixed stop line, naming the file.
TEST_F(HostRun, DiscReasonComesBeforeTheStopLine) {
  const std::string fifo = (fs::path(::testing::TempDir()) /
                            ("disc_fifo_" + std::to_string(platform::CurrentProcessId())))
                               .string();
  fs::remove(fifo);
  auto made = platform::SpawnProcess({"mkfifo", fifo});
  int code = -1;
  ASSERT_TRUE(made && made->Wait(30'000'000'000, &code) && code == 0);
  const struct {
    std::string disc;
    std::string reason;
  } cases[] = {
      {"/nonexistent/disc.iso", "[disc] cannot open /nonexistent/disc.iso: "},
      {fifo, "[disc] " + fifo + " is not a regular file\n"},
  };
  for (const auto& c : cases) {
    const RunResult run = RunKs2({"--disc", c.disc}, true);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    const size_t reason = run.output.find(c.reason);
    const size_t stop = run.output.find("stopped: cannot open the disc image " + c.disc + "\n");
    ASSERT_NE(reason, std::string::npos) << run.output;
    ASSERT_NE(stop, std::string::npos) << run.output;
    EXPECT_LT(reason, stop);
  }
  fs::remove(fifo);
}

// A processor without SSE4.1 (qemu's Core 2 model) is refused before any static initialiser
// runs: the message and exit code 70, no crash.
TEST_F(HostRun, ProcessorWithoutSse41EndsWith70) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit in qemu-user's address space";
#endif
  const std::string qemu = platform::FindProgram("qemu-x86_64");
  ASSERT_FALSE(qemu.empty()) << "qemu-x86_64 (qemu-user) is needed";
  platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  auto child = platform::SpawnProcess({qemu, "-cpu", "core2duo", kExecutable}, options);
  ASSERT_TRUE(child);
  std::string output;
  child->ReadOutput(&output);
  int exitCode = -1;
  ASSERT_TRUE(child->Wait(60'000'000'000, &exitCode));
  EXPECT_EQ(exitCode, 70) << output;
  EXPECT_EQ(output,
            "Processor not supported: This build needs a processor with SSE4.1 (2008 or "
            "later).\n");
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

// The VIF1 worker and "--vif1-sync" do the same VIF1 and GIF work: the same VIF1 commands, VU1
// runs and GIF counts, and the same exit code.
TEST_F(HostRun, TheVif1WorkerAndVif1SyncGiveTheSameGsWork) {
  const auto lines = [](const std::string& output) {
    std::string kept;
    for (const char* start : {"\nVIF1 commands:", "\nGIF tags:", "\nGS:"}) {
      const size_t at = output.find(start);
      if (at == std::string::npos) return std::string("missing ") + start;
      kept += output.substr(at, output.find('\n', at + 1) - at);
    }
    return kept;
  };
  // In real time, where the worker runs (virtual time keeps all work on the EE thread).
  const RunResult worker =
      RunKs2({"--disc", kDisc, "--frame-times", "60", "--timeout", "30"}, true);
  const RunResult serial = RunKs2({"--disc", kDisc, "--timeout", "30", "--vif1-sync"});
  EXPECT_EQ(worker.exitCode, 0) << worker.output;
  EXPECT_EQ(serial.exitCode, 0) << serial.output;
  // The DMA range's bit stays clear (the kernel range's real-time orders are its own business).
  const auto guestCode = [](const std::string& output) {
    const std::string said = "the guest exited with code ";
    const size_t at = output.find(said);
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + said.size());
  };
  EXPECT_EQ(guestCode(worker.output) & ~0x100, 246) << worker.output;
  EXPECT_EQ(guestCode(serial.output) & ~0x100, 246) << serial.output;
  // The first VIF1 start noted is the GS range's read-back to memory; the DMA range's chain after
  // it ends with its interrupt.
  EXPECT_THAT(worker.output, HasSubstr("[host] DMA VIF1 started: CHCR=0x00000100"));
  EXPECT_THAT(worker.output, HasSubstr("[host] DMAC: channel 1 interrupt delivered"));
  EXPECT_THAT(worker.output, HasSubstr(", VIF1 worker busy "));
  EXPECT_THAT(worker.output, HasSubstr(" status reads guessed (0 wrong in all)"));
  EXPECT_EQ(lines(worker.output), lines(serial.output));
  EXPECT_THAT(lines(worker.output), HasSubstr("UNPACK 544; VU: 15497 instruction pairs"));
}

// The title's VU0 programs and its VU1 program run through the interpreter alone with
// --vu-interpret, with the same answers; --vu-record writes each one's line once, and an unwritable
// file is said and dropped.
TEST_F(HostRun, VuOptionsInterpretAndRecordTheTitlesMicroprogram) {
  const std::string record = (fs::path(::testing::TempDir()) / "vu_programs.txt").string();
  fs::remove(record);
  const RunResult interpreted =
      RunKs2({"--disc", kDisc, "--virtual-time", "--vu-interpret", "--vu-record", record});
  EXPECT_EQ(interpreted.exitCode, 0) << interpreted.output;
  EXPECT_THAT(interpreted.output,
              HasSubstr("=== host report ===\nthe guest exited with code 246\n"));
  // With the compiler the VU1 program's untranslated part runs compiled, to the same GS work.
  const RunResult compiled = PlainRun();
  EXPECT_EQ(compiled.exitCode, 0) << compiled.output;
  EXPECT_THAT(compiled.output,
              HasSubstr("VU: 15497 instruction pairs (9 AOT, 15488 JIT: 1 entered"));
  const auto gsLine = [](const std::string& output) {
    const size_t at = output.find("\nGS: ");
    return at == std::string::npos ? std::string()
                                   : output.substr(at, output.find('\n', at + 1) - at);
  };
  EXPECT_FALSE(gsLine(compiled.output).empty());
  EXPECT_EQ(gsLine(compiled.output), gsLine(interpreted.output));
  std::ifstream in(record);
  const std::string lines{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(lines,
            "vu0 80 80:10010003,1E000EC,80010FF2,1E118E8,520107FE,2FF,8000033C,2FF,8000033C,"
            "41E218EA,8000033C,2FF\n"
            "vu0 200 200:10010004,2FF,1EA0004,2FF,10020000,2FF,10040000,2FF,81E1137C,2FF,"
            "8000033C,2FF,8000033C,2FF,8000033C,2FF,808A0BBC,1EA0898,8000033C,1EA10C7,8000033C,"
            "2FF,8000033C,2FF,8000033C,2FF,2C030002,2FF,80032130,2FF,81E41B3D,2FF,800003BF,2FF,"
            "8000033C,1E0095C,3E22007,2FF,80010FF2,2FF,8000033C,2FF,8000033C,2FF,3E2280B,2FF,"
            "520107EC,2FF,8000033C,2FF,B040010,400002FF,8000033C,2FF\n"
            "vu1 0 0:800106BC,2FF,1E10800,2FF,1E20801,2FF,1E30802,2FF,8000033C,2FF,8000033C,2FF,"
            "8000033C,1E2092A,8000033C,2FF,40000001,2FF,8000033C,2FF,8000033C,1E32128,8000033C,"
            "2FF,8000033C,2FF,8000033C,2FF,3E12003,2FF,8000033C,400002FF,8000033C,2FF\n"
            // The frame loop's program (ee/frame_vu1.vsm), at 0x800.
            "vu1 800 800:800106BC,2FF,1E10000,2FF,1E20001,2FF,1E40003,2FF,1E50004,2FF,10020802,"
            "2FF,10030008,1E4213C,1E61000,2FF,80031FF2,2FF,8000033C,1E609BC,8000033C,1E610BD,"
            "8000033C,1E021CB,8000033C,1E7397D,3E23800,2FF,520307F8,2FF,10021002,2FF,3E12800,2FF,"
            "9040005,2FF,10042001,2FF,B040005,2FF,80000EFC,2FF,8000033C,400002FF,8000033C,2FF\n");
  const RunResult unwritable =
      RunKs2({"--disc", kDisc, "--virtual-time", "--vu-record", "/nonexistent/vu.txt"}, true);
  EXPECT_EQ(unwritable.exitCode, 0);
  EXPECT_THAT(unwritable.output, HasSubstr("vu: cannot write /nonexistent/vu.txt\n"));
}

// The title through the "GS" thread and with --gs-inline: the same frame dumps byte for byte and
// the same GS lines of the report, with split decoding (PS2HOST_GS_SPLIT=1) on the threaded run.
TEST_F(HostRun, TheGsThreadAndGsInlineGiveTheSameFrames) {
  const fs::path base = fs::path(::testing::TempDir()) /
                        ("gs_thread_" + std::to_string(platform::CurrentProcessId()));
  fs::remove_all(base);
  const auto run = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> arguments = {
        "--disc", kDisc,      "--virtual-time",       "--until-frame",  "90", "--frame-times",
        "90",     "--frames", (base / name).string(), "--frames-every", "30"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return RunKs2(arguments, true);
  };
  platform::SetEnvironment("PS2HOST_GS_SPLIT", "1");
  const RunResult threaded = run("threaded", {});
  platform::SetEnvironment("PS2HOST_GS_SPLIT", nullptr);
  const RunResult inline_ = run("inline", {"--gs-inline"});
  ASSERT_EQ(threaded.exitCode, 0) << threaded.output;
  ASSERT_EQ(inline_.exitCode, 0) << inline_.output;
  // The frame statistics name the threads that ran: split decoding runs "GS decode" beside "GS".
  EXPECT_THAT(threaded.output, testing::ContainsRegex("CPU: ([^\n]*, )?GS [0-9]+%"));
  EXPECT_THAT(threaded.output, testing::ContainsRegex("CPU: ([^\n]*, )?GS decode [0-9]+%"));
  EXPECT_THAT(inline_.output, Not(testing::ContainsRegex("CPU: ([^\n]*, )?GS [0-9]+%")));
  const auto gsLines = [](const std::string& output) {
    std::string kept;
    for (const char* start : {"\nGS:", "\nGIF tags:"}) {
      const size_t at = output.find(start);
      if (at == std::string::npos) return std::string("missing ") + start;
      kept += output.substr(at, output.find('\n', at + 1) - at);
    }
    return kept;
  };
  EXPECT_EQ(gsLines(threaded.output), gsLines(inline_.output));
  const auto bytes = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  for (const char* name :
       {"frame_000030.bmp", "frame_000060.bmp", "frame_000090.bmp", "vu1_data.bin"}) {
    const std::string one = bytes(base / "threaded" / name);
    EXPECT_FALSE(one.empty()) << name;
    EXPECT_TRUE(one == bytes(base / "inline" / name)) << name;
  }
  fs::remove_all(base);
}

}  // namespace
}  // namespace ps2host
