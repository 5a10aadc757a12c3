// Tracked things and matrices in guest RAM: captures at game steps, the cut and skip rules, the
// blend on an in-between picture and the putting back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/gs/high_fps_support.h"

namespace ps2host::testing {
namespace {

constexpr uint32_t kThing = 0x00100000;
constexpr uint32_t kOtherThing = 0x00100100;
constexpr uint32_t kMatrices = 0x00110000;
constexpr float kPi = 3.14159265f;

// Rows r0, r1, r2 of a rotation about the axis, words 3, 7, 11 zero, the translation, then 1.
std::vector<float> Matrix(float ax, float ay, float az, float degrees, float x, float y, float z) {
  const float length = std::sqrt(ax * ax + ay * ay + az * az);
  ax /= length;
  ay /= length;
  az /= length;
  const float a = degrees * kPi / 180;
  const float c = std::cos(a);
  const float s = std::sin(a);
  const float k = 1 - c;
  return {c + ax * ax * k,
          ax * ay * k - az * s,
          ax * az * k + ay * s,
          0,
          ay * ax * k + az * s,
          c + ay * ay * k,
          ay * az * k - ax * s,
          0,
          az * ax * k - ay * s,
          az * ay * k + ax * s,
          c + az * az * k,
          0,
          x,
          y,
          z,
          1};
}

class HighFpsMemoryTest : public HighFpsTest {
 protected:
  void SetUp() override {
    HighFpsTest::SetUp();
    std::fill_n(EeBus::Instance().Ram() + kThing, 0x20000, uint8_t{0});
  }

  // The game's description with these things and a 64-byte range holding a still matrix, so
  // that the previous matrix table is filled once two steps were captured.
  void Start(const std::vector<HighFpsThing>& things) {
    HighFpsTrackConfig config = GameConfig();
    config.things = things;
    config.matrixRanges = {{kMatrices, kMatrices + 64}};
    PutFloats(kMatrices, Matrix(0, 0, 1, 0, 0, 0, 0));
    StartAt("120", config);
    ASSERT_EQ(State().rate, 120);
  }
  static void Step(uint32_t address, const std::vector<float>& words) {
    PutFloats(address, words);
    HighFpsCapture();
  }
  static void BlendAt(float t) {
    State().t = t;
    HighFpsPicture();
  }
};

TEST_F(HighFpsMemoryTest, AMoveThreeTimesTheLastStepIsACut) {
  struct Case {
    float second;
    bool cut;
    float shown;
  };
  for (const Case c : {Case{10, true, 112}, Case{5, false, 104.5f}}) {
    SCOPED_TRACE(c.second);
    ResetHighFpsForTests();
    Start({{kThing, 3, 0, -1, 0}});
    Step(kThing, {100, 50, 20});
    // The first step is measured from zero snapshots: a jump from the origin.
    EXPECT_TRUE(State().thingStates[0].cut);
    Step(kThing, {102, 50, 20});
    EXPECT_FALSE(State().thingStates[0].cut);
    Step(kThing, {102 + c.second, 50, 20});
    EXPECT_EQ(State().thingStates[0].cut, c.cut);
    BlendAt(0.5f);
    EXPECT_EQ(GuestFloats(kThing)[0], c.shown);
    EXPECT_EQ(GuestFloats(kThing)[1], 50);
    EXPECT_EQ(State().thingStates[0].placed, !c.cut);
  }
}

TEST_F(HighFpsMemoryTest, ZeroHugeFarAndNonNumberWordsAreNotBlended) {
  // Words 0-4 under test; the position (words 5-7) stands still.
  Start({{kThing, 8, 5, -1, 0}});
  const float nan = std::nanf("");
  Step(kThing, {0, 0, 0, 0, 0, 10, 10, 10});
  Step(kThing, {3, 0, 3, 2000000, nan, 10, 10, 10});
  Step(kThing, {5, 5, 60, 2000002, 1, 10, 10, 10});
  BlendAt(0.5f);
  const std::vector<float> shown = GetFloats(kThing, 8);
  EXPECT_EQ(shown, (std::vector<float>{4, 5, 60, 2000002, 1, 10, 10, 10}));
}

TEST_F(HighFpsMemoryTest, AQuaternionTakesTheShorterWayAndKeepsTheNewLength) {
  Start({{kThing, 7, 0, 3, 1}});
  const float c10 = std::cos(10 * kPi / 180);
  const float s10 = std::sin(10 * kPi / 180);
  Step(kThing, {10, 10, 10, 1, 0, 0, 0});
  Step(kThing, {10, 10, 10, 1, 0, 0, 0});
  // Nearly the same rotation as before, written as the negated quaternion, twice as long.
  Step(kThing, {10, 10, 10, -2 * c10, -2 * s10, 0, 0});
  ASSERT_FALSE(State().thingStates[0].cut);
  BlendAt(0.5f);
  const float* q = GuestFloats(kThing) + 3;
  const float length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  EXPECT_NEAR(length, 2.0f, 1e-5);
  // Between -q0 and q1, both 10 degrees apart: the long way round would pass far from both.
  const float towardMinusQ0 = -q[0] / length;
  const float towardQ1 = (-c10 * q[0] - s10 * q[1]) / length;
  EXPECT_GT(towardMinusQ0, std::cos(10.01f * kPi / 180));
  EXPECT_GT(towardQ1, std::cos(10.01f * kPi / 180));
  EXPECT_LT(towardQ1, 0.99999f);  // blended, not the new words left as they were
}

TEST_F(HighFpsMemoryTest, AReversedDirectionStaysWhileThePositionBlends) {
  Start({{kThing, 6, 0, 3, 0}});
  Step(kThing, {100, 50, 20, 1, 0, 0});
  Step(kThing, {102, 50, 20, 1, 0, 0});
  Step(kThing, {103, 50, 20, -1, 0, 0});
  const HighFpsThingState& thing = State().thingStates[0];
  EXPECT_FALSE(thing.cut);
  EXPECT_TRUE(thing.turnCut);
  EXPECT_EQ(thing.turn, 0.0f);  // the flip is not kept as the last turn
  BlendAt(0.5f);
  EXPECT_EQ(GetFloats(kThing, 6), (std::vector<float>{102.5f, 50, 20, -1, 0, 0}));
  // A turn of 90 degrees after none is a cut for a direction as well.
  Step(kThing, {104, 50, 20, 0, 1, 0});
  EXPECT_TRUE(State().thingStates[0].cut);
}

TEST_F(HighFpsMemoryTest, PuttingBackLeavesWordsTheGameRewrote) {
  Start({{kThing, 3, 0, -1, 0}, {kOtherThing, 3, 0, -1, 0}});
  for (const float x : {100.0f, 102.0f, 104.0f}) {
    PutFloats(kOtherThing, {x, 50, 20});
    Step(kThing, {x, 50, 20});
  }
  BlendAt(0.5f);
  EXPECT_EQ(GuestFloats(kThing)[0], 103);
  EXPECT_EQ(GuestFloats(kOtherThing)[0], 103);
  GuestFloats(kOtherThing)[1] = 51;  // the game's own write after the blend
  // At t = 1 the writes are put back and nothing new is written.
  BlendAt(1.0f);
  EXPECT_EQ(GetFloats(kThing, 3), (std::vector<float>{104, 50, 20}));
  EXPECT_EQ(GetFloats(kOtherThing, 3), (std::vector<float>{103, 51, 20}));
  EXPECT_FALSE(State().thingStates[0].placed);
  EXPECT_FALSE(State().thingStates[1].placed);
}

TEST_F(HighFpsMemoryTest, AThingOfNoWordsTracksOneAndIndicesPastItReadAsZero) {
  // Position words 1 and 2 and the whole direction lie past the one word tracked.
  Start({{kThing, 0, 0, 1, 0}});
  GuestFloats(kThing)[1] = 77;  // beside the thing: never read or written
  for (const float x : {100.0f, 102.0f, 104.0f}) {
    GuestFloats(kThing)[0] = x;
    HighFpsCapture();
  }
  ASSERT_EQ(State().thingStates[0].now.size(), 1u);
  EXPECT_FALSE(State().thingStates[0].cut);
  BlendAt(0.5f);
  EXPECT_EQ(GetFloats(kThing, 2), (std::vector<float>{103, 77}));
}

TEST_F(HighFpsMemoryTest, TheSearchFindsMatricesOn16ByteSteps) {
  struct Case {
    uint32_t size;
    std::vector<uint32_t> matrixAt;
    bool garbageFirst;
    std::vector<uint32_t> found;
  };
  const Case cases[] = {
      {64, {0}, false, {0}},          {63, {0}, false, {}}, {128, {16}, true, {16}},
      {128, {0, 64}, false, {0, 64}}, {79, {16}, true, {}},  // the matrix at 16 would end past the
                                                             // range
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ResetHighFpsForTests();
    std::fill_n(EeBus::Instance().Ram() + kMatrices, 256, uint8_t{0});
    if (c.garbageFirst) PutFloats(kMatrices, {5, 5, 5, 5});
    for (const uint32_t offset : c.matrixAt) {
      PutFloats(kMatrices + offset, Matrix(1, 2, 3, 40, 1, 2, 3));
    }
    HighFpsTrackConfig config = GameConfig();
    config.matrixRanges = {{kMatrices, kMatrices + c.size}};
    StartAt("120", config);
    HighFpsCapture();
    std::vector<uint32_t> found;
    for (const auto& [address, matrix] : State().current) found.push_back(address - kMatrices);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(State().known.size(), c.found.size());
  }
}

TEST_F(HighFpsMemoryTest, OnlyEveryFourthStepSearchesTheRangesAgain) {
  HighFpsTrackConfig config = GameConfig();
  config.matrixRanges = {{kMatrices, kMatrices + 128}};
  PutFloats(kMatrices, Matrix(0, 0, 1, 0, 0, 0, 0));
  StartAt("120", config);
  HighFpsCapture();  // step 1: the known list is empty, so a full search
  PutFloats(kMatrices + 64, Matrix(0, 0, 1, 0, 0, 0, 0));
  HighFpsCapture();
  HighFpsCapture();
  EXPECT_EQ(State().current.size(), 1u);
  HighFpsCapture();  // step 4
  EXPECT_EQ(State().current.size(), 2u);
}

TEST_F(HighFpsMemoryTest, SuddenMovesAndTurnsAfterQuietStepsAreNotBlended) {
  struct Case {
    const char* name;
    std::vector<float> second;
    std::vector<float> third;
    bool blended;
  };
  const Case cases[] = {
      {"3 after 0.5", Matrix(0, 0, 1, 0, 0.5f, 0, 0), Matrix(0, 0, 1, 0, 3.5f, 0, 0), false},
      {"1 after 0.5", Matrix(0, 0, 1, 0, 0.5f, 0, 0), Matrix(0, 0, 1, 0, 1.5f, 0, 0), true},
      {"80 after 15", Matrix(0, 0, 1, 15, 0, 0, 0), Matrix(0, 0, 1, 95, 0, 0, 0), false},
      {"65 after 15", Matrix(0, 0, 1, 15, 0, 0, 0), Matrix(0, 0, 1, 80, 0, 0, 0), true},
      {"60 units", Matrix(0, 0, 1, 0, 10, 0, 0), Matrix(0, 0, 1, 0, 70, 0, 0), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetHighFpsForTests();
    HighFpsTrackConfig config = GameConfig();
    config.matrixRanges = {{kMatrices, kMatrices + 64}};
    StartAt("120", config);
    Step(kMatrices, Matrix(0, 0, 1, 0, 0, 0, 0));
    Step(kMatrices, c.second);
    Step(kMatrices, c.third);
    BlendAt(0.5f);
    EXPECT_EQ(State().writes.size(), c.blended ? 1u : 0u);
    EXPECT_EQ(GetFloats(kMatrices, 16) != c.third, c.blended);
  }
}

TEST_F(HighFpsMemoryTest, BlendedRotationsStayOrthonormalAsNumpyFindsThem) {
  struct Case {
    const char* name;
    std::vector<float> before;
    std::vector<float> after;
    float t;
  };
  std::vector<float> mirrored = Matrix(1, 2, 3, 70, 4, -2, 1);
  for (int i = 0; i < 3; ++i) mirrored[i] = -mirrored[i];  // a left-handed basis
  const Case cases[] = {
      {"70 degrees", Matrix(1, 0, 0, 10, 0, 0, 0), Matrix(1, 2, 3, 70, 4, -2, 1), 0.3f},
      {"mirrored", Matrix(1, 0, 0, 10, 0, 0, 0), mirrored, 0.6f},
      {"carried words", Matrix(0, 1, 0, 5, 1, 1, 1), Matrix(0, 1, 0, 40, 2, 2, 2), 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetHighFpsForTests();
    HighFpsTrackConfig config = GameConfig();
    config.matrixRanges = {{kMatrices, kMatrices + 64}};
    StartAt("120", config);
    std::vector<float> after = c.after;
    after[3] = 7;  // words 3, 7 and 11 come from the latest step, word 15 is left alone
    after[7] = 8;
    after[11] = 9;
    after[15] = 2;
    Step(kMatrices, c.before);
    Step(kMatrices, after);
    BlendAt(c.t);
    ASSERT_EQ(State().writes.size(), 1u);
    const std::string path = TempPath("frame");
    std::FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    for (const float v : c.before) std::fprintf(file, "%.9g\n", v);
    for (const float v : after) std::fprintf(file, "%.9g\n", v);
    std::fprintf(file, "%.9g\n", c.t);
    for (const float v : GetFloats(kMatrices, 16)) std::fprintf(file, "%.9g\n", v);
    std::fclose(file);
    const std::string answer = RunCheck({"frame", path});
    EXPECT_EQ(answer.substr(0, 2), "ok") << answer;
    std::remove(path.c_str());
    // Putting back restores the game's own matrix.
    HighFpsRestore();
    EXPECT_EQ(GetFloats(kMatrices, 16), after);
  }
}

TEST_F(HighFpsMemoryTest, NoMatrixIsWrittenAfterAThingsCut) {
  HighFpsTrackConfig config = GameConfig();
  config.things = {{kThing, 3, 0, -1, 0}};
  config.matrixRanges = {{kMatrices, kMatrices + 64}};
  StartAt("120", config);
  const float positions[] = {100, 102, 150};  // the last move is a cut
  float x = 0;
  for (const float p : positions) {
    PutFloats(kThing, {p, 50, 20});
    Step(kMatrices, Matrix(0, 0, 1, 0, x += 0.5f, 0, 0));
  }
  ASSERT_TRUE(State().thingStates[0].cut);
  BlendAt(0.5f);
  EXPECT_TRUE(State().writes.empty());
  EXPECT_EQ(GuestFloats(kMatrices)[12], 1.5f);
}

}  // namespace
}  // namespace ps2host::testing
