/*
 * Drives FrameDone, the call made once per finished frame, and checks what it does at chosen
 * frames: stop the run, print statistics, write picture and memory dumps, or trace the GS.
 * Settings and results live in process-wide state (the knobs, the dump and trace frames, the abort
 * flag, the kernel's budget and the GS model), so a test sets them up first and then calls
 * FrameDone with rising frame numbers. The last two tests cover StuckWatchdog, which works on its
 * own thread and reports through a replaced exit function.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gs/gs_model.h"
#include "guest/ee_kernel.h"
#include "guest/scheduler.h"
#include "host/frame_step.h"
#include "host/stuck_watchdog.h"
#include "platform/process.h"
#include "video/native_video_picture.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class FrameStep : public ::testing::Test {
 protected:
  // Puts the shared state back to its defaults before each test, because a frame count, knob or
  // abort flag left by an earlier one would change when FrameDone acts. A frame of -1 matches no
  // frame.
  void SetUp() override {
    ResetFrameStep();
    TheFrameStepKnobs() = FrameStepKnobs{};
    GsDumpFrame.store(-1);
    GsTraceFrame.store(-1);
    AbortFlag().store(false);
    // ctest runs each case in its own process at the same time: the name keeps folders apart.
    folder_ = fs::path(::testing::TempDir()) /
              ("frames_" + std::to_string(platform::CurrentProcessId()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  // Clears the abort flag and both frame numbers for tests outside this fixture. The knobs and the
  // folder are left as they are; the next SetUp handles them.
  void TearDown() override {
    AbortFlag().store(false);
    GsDumpFrame.store(-1);
    GsTraceFrame.store(-1);
  }
  fs::path folder_;
};

TEST_F(FrameStep, UntilFrameStopsOnceAtItsFrame) {
  TheFrameStepKnobs().untilFrame = 3;
  Kernel& kernel = GetKernel();
  // Any positive budget will do: it lets the -1 below show that the stop also ends the guest's
  // current time slice.
  kernel.interruptContext.budget = 500;
  FrameDone(1);
  FrameDone(2);
  EXPECT_FALSE(AbortFlag().load());
  EXPECT_FALSE(UntilFrameStopDone());
  FrameDone(3);
  EXPECT_TRUE(AbortFlag().load());
  EXPECT_TRUE(UntilFrameStopDone());
  EXPECT_EQ(kernel.interruptContext.budget, -1);
  // Cleared by hand, so that frame 4, which is also past the limit of 3, would show a second stop.
  AbortFlag().store(false);
  FrameDone(4);
  EXPECT_FALSE(AbortFlag().load());  // acted on once
}

// untilFrame keeps its default from SetUp, which must mean no limit.
TEST_F(FrameStep, UntilFrameZeroNeverStops) {
  for (uint64_t frame = 1; frame <= 5; ++frame) FrameDone(frame);
  EXPECT_FALSE(AbortFlag().load());
}

TEST_F(FrameStep, StatisticsLineEveryNFrames) {
  // With 2, the calls for frames 2 and 4 each print a line, covering 0-2 and 2-4.
  TheFrameStepKnobs().frameTimes = 2;
  ::testing::internal::CaptureStderr();
  FrameDone(1);
  // Gives the first interval a real length for the rate to be worked out from.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  FrameDone(2);
  FrameDone(3);
  FrameDone(4);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  // The first line covers the time since the first call; each names the GS thread's share.
  EXPECT_THAT(lines, HasSubstr("[frames] 0-2: "));
  EXPECT_THAT(lines, HasSubstr("[frames] 2-4: "));
  EXPECT_THAT(lines, HasSubstr(" frames a second, 0.0 VIF1 transfers a second"));
  EXPECT_THAT(lines, HasSubstr(", GS thread busy 0%"));
  // Counts the lines, since the substring checks above would also pass with extra ones.
  size_t frameLines = 0;
  for (size_t at = lines.find("[frames] "); at != std::string::npos;
       at = lines.find("[frames] ", at + 1)) {
    ++frameLines;
  }
  EXPECT_EQ(frameLines, 2u) << lines;

  // Starts the count afresh; with frameTimes 0 four more frames must print nothing.
  ResetFrameStep();
  TheFrameStepKnobs().frameTimes = 0;
  ::testing::internal::CaptureStderr();
  for (uint64_t frame = 1; frame <= 4; ++frame) FrameDone(frame);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(FrameStep, FrameDumpsAreBmpsAtTheInterval) {
  FrameStepKnobs& knobs = TheFrameStepKnobs();
  knobs.dumpFolder = folder_.string();
  // Multiples of 3 starting from frame 4 give 6, 9, 12 and 15; the limit of 2 keeps only 6 and 9.
  knobs.dumpInterval = 3;
  knobs.dumpLimit = 2;
  knobs.dumpFrom = 4;
  // A 640x448 PSMCT32 picture at block 0, shown by circuit 1, with a red pixel at the top left;
  // the dump folder does not exist yet.
  knobs.dumpFolder = (folder_ / "made").string();
  gs::Gs& gs = gs::GetGs();
  // Bit 0 turns on read circuit 1. The next write gives its buffer width in units of 64 pixels: 10
  // * 64 = 640.
  gs.WritePrivileged(0x12000000, 1);
  gs.WritePrivileged(0x12000070, uint64_t{10} << 9);
  // The display size is stored less one, with the width in clock units and a magnification of 3 +
  // 1: (2559 + 1) / 4 = 640 pixels, and 447 + 1 = 448 lines.
  gs.WritePrivileged(0x12000080,
                     (uint64_t{2559} << 32) | (uint64_t{3} << 23) | (uint64_t{447} << 44));
  gs.WritePixel(0, 10, 0, 0, gs::kPsmCt32, 0xFF);
  for (uint64_t frame = 1; frame <= 15; ++frame) FrameDone(frame);
  // From here on folder_ names the subfolder the dumps went to.
  folder_ /= "made";
  EXPECT_FALSE(fs::exists(folder_ / "frame_000003.bmp"));  // before --frames-from
  EXPECT_TRUE(fs::exists(folder_ / "frame_000006.bmp"));
  EXPECT_TRUE(fs::exists(folder_ / "frame_000009.bmp"));
  EXPECT_FALSE(fs::exists(folder_ / "frame_000012.bmp"));  // the limit of 2
  // 640 * 448 * 4 bytes of pixels plus 54 bytes of headers.
  EXPECT_EQ(fs::file_size(folder_ / "frame_000006.bmp"), 1146934u);
  // VU1's program and data memory, 16 KB each, are written beside the pictures.
  EXPECT_EQ(fs::file_size(folder_ / "vu1_micro.bin"), 16384u);
  EXPECT_EQ(fs::file_size(folder_ / "vu1_data.bin"), 16384u);
  // The GS model outlives the test, so the red pixel is taken out again.
  gs.WritePixel(0, 10, 0, 0, gs::kPsmCt32, 0);

  const std::string identify = platform::FindProgram("identify");
  ASSERT_FALSE(identify.empty()) << "ImageMagick's identify (scripts/install-deps) is needed";
  platform::SpawnOptions options;
  options.captureOutput = true;
  auto child = platform::SpawnProcess(
      {identify, "-format", "%m %w %h %[pixel:p{0,0}]", (folder_ / "frame_000006.bmp").string()},
      options);
  ASSERT_NE(child, nullptr);
  std::string output;
  // Output is read before the wait, because a child that fills its pipe would block and not exit.
  child->ReadOutput(&output);
  int code = -1;
  ASSERT_TRUE(child->Wait(30'000'000'000, &code));
  EXPECT_EQ(code, 0);
  // The pattern must match the whole text; the open end allows for an alpha value after the red.
  EXPECT_THAT(output, MatchesRegex("BMP3? 640 448 .*\\(255,0,0.*"));
}

// With a movie picture published, the dump is that picture at its own size, in place of the
// GS model's.
TEST_F(FrameStep, FrameDumpTakesThePublishedMoviePicture) {
  FrameStepKnobs& knobs = TheFrameStepKnobs();
  knobs.dumpFolder = folder_.string();
  knobs.dumpInterval = 1;
  knobs.dumpLimit = 1;
  NativeVideoPicture picture;
  picture.width = 40;
  picture.height = 20;
  // The strides are wider than the picture, and the planes below have more rows than it shows, so
  // a dump that used the stored size would fail the file size check.
  picture.lumaStride = 48;
  picture.chromaStride = 24;
  // Luma 235 with both chroma planes at 128 is white in video range.
  picture.y.assign(48 * 32, 235);
  picture.u.assign(24 * 16, 128);
  picture.v.assign(24 * 16, 128);
  PublishNativeVideoPicture(picture);
  FrameDone(1);
  // The published picture is shared state and would replace the GS picture in later dumps.
  ClearNativeVideoPicture();
  const fs::path dump = folder_ / "frame_000001.bmp";
  ASSERT_TRUE(fs::exists(dump));
  // 54 + 40 * 20 * 4 = 3254 bytes.
  EXPECT_EQ(fs::file_size(dump), 54u + 40 * 20 * 4);
  std::ifstream in(dump, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // 54 header bytes and the first 4-byte pixel, which the next checks read.
  ASSERT_GE(bytes.size(), 58u);
  EXPECT_EQ(bytes[54], 255);  // white, alpha 255
  EXPECT_EQ(bytes[57], 255);
}

// The dump folder is made by the memory dump when no picture dump came before it.
TEST_F(FrameStep, GsLocalMemoryDumpAtItsFrame) {
  const fs::path folder = folder_ / "not made yet";
  TheFrameStepKnobs().dumpFolder = folder.string();
  // An interval far beyond the 8 frames keeps picture dumps from making the folder first.
  TheFrameStepKnobs().dumpInterval = 1000;
  GsDumpFrame.store(7);
  ::testing::internal::CaptureStderr();
  for (uint64_t frame = 1; frame <= 8; ++frame) FrameDone(frame);
  const std::string lines = ::testing::internal::GetCapturedStderr();
  const fs::path dump = folder / "gsmem_7.bin";
  EXPECT_EQ(fs::file_size(dump), gs::Gs::kLocalMemoryBytes);
  EXPECT_THAT(lines, HasSubstr("[gs] local memory after frame 7 written to " + dump.string()));
  EXPECT_FALSE(fs::exists(folder / "gsmem_8.bin"));
}

TEST_F(FrameStep, GsTraceWindowCoversSixFrames) {
  const fs::path tracePath = folder_ / "trace.txt";
  std::FILE* trace = std::fopen(tracePath.c_str(), "w");
  ASSERT_NE(trace, nullptr);
  gs::Gs& gs = gs::GetGs();
  // Sends the model's trace to a file of the test's own, so the text can be compared as a whole.
  gs.traceLog = trace;
  GsTraceFrame.store(10);
  for (uint64_t frame = 1; frame <= 20; ++frame) FrameDone(frame);
  EXPECT_FALSE(gs.trace);
  // The shared model must let go of the file before it is closed. Closing also flushes the text
  // that is read back below.
  gs.traceLog = stderr;
  std::fclose(trace);
  std::ifstream in(tracePath);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Nothing is drawn, so only the frame headings appear. The window opens at frame 10 and its last
  // heading is for frame 15.
  EXPECT_EQ(text,
            "[gs] ---- frame 10\n[gs] ---- frame 11\n[gs] ---- frame 12\n[gs] ---- frame 13\n"
            "[gs] ---- frame 14\n[gs] ---- frame 15\n");
}

// The watchdog with a short grace and the process end replaced. The code is written on the
// watchdog's thread and read on the test's.
std::atomic<int> ExitCode{-1};
// Stands in for ending the process and returns, so the test can go on and look at the code.
void RecordExit(int code) { ExitCode.store(code); }

TEST(StuckWatchdog, StopsTheGuestThenReportsStuckAfterTheGrace) {
  AbortFlag().store(false);
  ExitCode = -1;
  GetKernel().interruptContext.budget = 1000;
  ::testing::internal::CaptureStderr();
  {
    StuckWatchdog watchdog(20'000'000, RecordExit);
    // A limit of 0 is due at once, which leaves only the grace to wait for.
    watchdog.Start(0);
    // Polls for about two seconds at the least before giving up, so a watchdog that fails to fire
    // ends in failed checks and not in a hang.
    for (int i = 0; i < 2000 && ExitCode < 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(watchdog.Fired());
  }
  const std::string report = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(AbortFlag().load());
  // The budget of 1000 set above is replaced, as with the stop at a frame.
  EXPECT_EQ(GetKernel().interruptContext.budget, -1);
  EXPECT_EQ(ExitCode, 3);
  EXPECT_THAT(report, HasSubstr("\n=== host report ===\nstuck: the run did not stop 20 s after "
                                "its time limit - the host is in a loop of its own\nguest call "
                                "stack (innermost first):"));
  AbortFlag().store(false);
}

TEST(StuckWatchdog, StoppedInTimeDoesNothing) {
  AbortFlag().store(false);
  ExitCode = -1;
  {
    StuckWatchdog watchdog(20'000'000, RecordExit);
    watchdog.Start(30);
    // Stopped long before its limit, the watchdog must leave both the abort flag and the exit code
    // alone.
    watchdog.Stop();
    EXPECT_FALSE(watchdog.Fired());
  }
  EXPECT_FALSE(AbortFlag().load());
  EXPECT_EQ(ExitCode, -1);
}

}  // namespace
}  // namespace ps2host
