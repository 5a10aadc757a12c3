// The pacing engine's knobs and files. Each case sets the variables it needs before the engine
// reads them (once per process; ctest runs every case in a process of its own). The files are
// read back by Python's csv reader after a child ends through the host's exit path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/gs/high_fps_support.h"

namespace ps2host::testing {
namespace {

constexpr uint32_t kThing = 0x00100000;
constexpr uint32_t kProbe = 0x00100100;
constexpr uint32_t kPoke = 0x00100200;
constexpr uint32_t kMatrices = 0x00110000;

std::vector<float> Still(float x, float y, float z) {
  return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
}

bool FileExists(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

class HighFpsFilesTest : public HighFpsTest {
 protected:
  void SetUp() override {
    HighFpsTest::SetUp();
    std::fill_n(EeBus::Instance().Ram() + kThing, 0x20000, uint8_t{0});
  }
  static void Use(const char* name, const std::string& value) {
    ASSERT_TRUE(platform::SetEnvironment(name, value.c_str()));
  }

  // Three game steps of a moving thing and matrix, each followed by in-between pictures.
  void RunSteps(const HighFpsTrackConfig& config) {
    StartAt("120", config);
    for (int step = 0; step < 3; ++step) {
      const auto x = static_cast<float>(100 + 2 * step);
      PutFloats(kThing, {x, 50, 20});
      PutFloats(kMatrices, Still(x, 50, 20));
      HighFpsLateReport(++counter_, 1);
      HighFpsCapture();
      State().t = 1.0f;
      HighFpsPicture();
      HighFpsLateReport(counter_, 1);
      State().t = 0.5f;
      HighFpsPicture();
      HighFpsPicture();  // no report in between: no second row
    }
  }

  // Children of the exit-path cases: they end through the host's exit, whose flush of every C
  // stream is the only thing that writes the rows still buffered.
  void TraceChild() {
    HighFpsTrackConfig config = GameConfig();
    config.things = {{kThing, 3, 0, -1, 0}};
    config.probes = {kProbe};
    config.matrixRanges = {{kMatrices, kMatrices + 64}};
    PutFloats(kProbe, {101, 50, 21});
    RunSteps(config);
    platform::FlushAndExit(0);
  }
  void PlainTraceChild() {
    HighFpsTrackConfig config = GameConfig();
    config.matrixRanges = {{kMatrices, kMatrices + 64}};
    RunSteps(config);
    platform::FlushAndExit(0);
  }
  // Six matrices over three steps: a mirror, a jump, two far moves (one past max_step), a turn
  // and one that hardly moves.
  void BlendLogChild() {
    HighFpsTrackConfig config = GameConfig();
    config.matrixRanges = {{kMatrices, kMatrices + 384}};
    StartAt("120", config);
    const float c10 = 0.98480775f;
    const float s10 = 0.17364818f;
    const float c50 = 0.64278761f;
    const float s50 = 0.76604444f;
    const std::vector<float> turned10 = {c10, s10, 0, 0, -s10, c10, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const std::vector<float> turned50 = {c50, s50, 0, 0, -s50, c50, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::vector<float> mirrored = Still(0, 0, 0);
    mirrored[0] = -1;
    const std::vector<std::vector<float>> steps[] = {
        {Still(0, 0, 0), Still(0, 0, 0), Still(0, 0, 0), Still(0, 0, 0), Still(0, 0, 0),
         Still(0, 0, 0)},
        {Still(0, 0, 0), Still(0.5f, 0, 0), Still(5, 0, 0), Still(20, 0, 0), turned10,
         Still(0, 0, 0.1f)},
        {mirrored, Still(3.5f, 0, 0), Still(16, 0, 0), Still(80, 0, 0), turned50,
         Still(0, 0, 0.2f)},
    };
    for (const auto& step : steps) {
      for (size_t i = 0; i < step.size(); ++i) PutFloats(kMatrices + 64 * i, step[i]);
      HighFpsLateReport(++counter_, 1);
      HighFpsCapture();
    }
    platform::FlushAndExit(0);
  }
};

TEST_F(HighFpsFilesTest, TheTraceHoldsItsColumnsAndEndsWithTheRun) {
  const std::string path = TempPath("trace.csv");
  std::remove(path.c_str());
  Use("PS2HOST_HIGH_FPS_TRACE", path);
  EXPECT_EXIT(TraceChild(), ::testing::ExitedWithCode(0), "");
  // The start picture and two reported pictures per step.
  const std::string answer = RunCheck({"trace", path, "1", "1"});
  EXPECT_EQ(answer.rfind("ok rows 7 last 7,", 0), 0u) << answer;
  std::string text;
  if (std::FILE* file = std::fopen(path.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
  }
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0].rfind("frame,ms,rate,ticks,t,placed,blanks,known,c0_last_x,", 0), 0u);
  EXPECT_NE(lines[0].find(",c0_turn,s0_addr,s0_off,"), std::string::npos);
  // The first row has no matrix yet (twelve zeros for the probe); the last in-between picture
  // of the third step shows the thing and the matrix blended half-way.
  EXPECT_NE(lines[1].find(",0,0,0,0,0,0,0,0,0,0,0,0"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[7].substr(lines[7].find(",120,")),
            ",120,0,0.5000,1,1,1,102.000,50.000,20.000,104.000,50.000,20.000,103.000,50.000,"
            "20.000,2.0000,1.00000,00110000,3.162,102.000,50.000,20.000,104.000,50.000,20.000,"
            "103.000,50.000,20.000,1")
      << lines[7];
  std::remove(path.c_str());
}

TEST_F(HighFpsFilesTest, WithoutThingsOrProbesTheTraceHasEightColumns) {
  const std::string path = TempPath("plain.csv");
  std::remove(path.c_str());
  Use("PS2HOST_HIGH_FPS_TRACE", path);
  EXPECT_EXIT(PlainTraceChild(), ::testing::ExitedWithCode(0), "");
  const std::string answer = RunCheck({"trace", path, "0", "0"});
  EXPECT_EQ(answer.rfind("ok rows 7", 0), 0u) << answer;
  std::remove(path.c_str());
}

TEST_F(HighFpsFilesTest, TheBlendLogNamesFlipsJumpsFarMovesAndTurns) {
  const std::string path = TempPath("blends.csv");
  std::remove(path.c_str());
  Use("PS2HOST_HIGH_FPS_BLENDS", path);
  EXPECT_EXIT(BlendLogChild(), ::testing::ExitedWithCode(0), "");
  const std::string answer = RunCheck({"blends", path});
  ASSERT_EQ(answer.substr(0, 3), "ok ") << answer;
  std::vector<std::string> rows;
  std::istringstream stream(answer.substr(3));
  for (std::string row; stream >> row;) rows.push_back(row);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows,
            (std::vector<std::string>{"00110000:flip:0", "00110040:jump:0", "00110080:far:0",
                                      "001100C0:far:0", "001100C0:far:1", "00110100:turn:0"}));
  std::remove(path.c_str());
}

TEST_F(HighFpsFilesTest, NoBlendStillRetimesButWritesNothing) {
  const std::string trace = TempPath("unwritten.csv");
  std::remove(trace.c_str());
  Use("PS2HOST_HIGH_FPS_NO_BLEND", "");
  Use("PS2HOST_HIGH_FPS_TRACE", trace);
  Use("PS2HOST_HIGH_FPS_POKE", "100200");
  PutFloats(kPoke, {1.0f});
  HighFpsTrackConfig config = GameConfig();
  config.things = {{kThing, 3, 0, -1, 0}};
  config.matrixRanges = {{kMatrices, kMatrices + 64}};
  RunSteps(config);
  EXPECT_EQ(BlankMultiple.load(), 2u);
  EXPECT_EQ(GetFloats(kThing, 3), (std::vector<float>{104, 50, 20}));
  EXPECT_EQ(GetFloats(kMatrices, 16), Still(104, 50, 20));
  EXPECT_EQ(GuestFloats(kPoke)[0], 1.0f);
  std::fflush(nullptr);
  EXPECT_FALSE(FileExists(trace));
}

TEST_F(HighFpsFilesTest, ThePokeAddsHalfAUnitAtEveryPictureThatBlends) {
  Use("PS2HOST_HIGH_FPS_POKE", "0x00100200");
  PutFloats(kPoke, {1.0f});
  HighFpsTrack(GameConfig());
  Settings::SetForRun("frame_rate", "120");
  HighFpsPicture();  // no report yet: the base rate, nothing touched
  EXPECT_EQ(GuestFloats(kPoke)[0], 1.0f);
  Pictures(3);
  EXPECT_EQ(GuestFloats(kPoke)[0], 2.5f);
}

}  // namespace
}  // namespace ps2host::testing
