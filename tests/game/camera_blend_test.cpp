#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "game/highfps/camera_blend.h"
#include "game/highfps/rigid_matrix.h"
#include "guest/ee_bus.h"
#include "platform/process.h"
#include "tests/support/test_dirs.h"

namespace ks2 {
namespace {

constexpr uint32_t kGp = 0x2B0000;
constexpr uint32_t kCamera = 0x2B5A00;

uint8_t* Ram() { return ps2host::EeBus::Instance().Ram(); }
template <typename T>
void Put(uint32_t address, const T& value) {
  std::memcpy(Ram() + address, &value, sizeof(T));
}
template <typename T>
T Get(uint32_t address) {
  T value;
  std::memcpy(&value, Ram() + address, sizeof(T));
  return value;
}

// A rotation of `degrees` about the axis (normalised here), then the translation.
GameMatrix Rotation(float degrees, float ax, float ay, float az, float tx = 0, float ty = 0,
                    float tz = 0) {
  const float length = std::sqrt(ax * ax + ay * ay + az * az);
  ax /= length;
  ay /= length;
  az /= length;
  const float r = degrees * 3.14159265f / 180.0f;
  const float c = std::cos(r);
  const float s = std::sin(r);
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
          tx,
          ty,
          tz,
          1};
}

// The camera turned `degrees` about y with its eye at p: the translation is -R^T p.
GameMatrix Camera(float degrees, float px = 0, float py = 0, float pz = 0) {
  GameMatrix m = Rotation(degrees, 0, 1, 0);
  for (int j = 0; j < 3; ++j) m[12 + j] = -(m[j] * px + m[4 + j] * py + m[8 + j] * pz);
  return m;
}

// Runs the numpy model on the case lines; one vector of floats per line, empty when it did not run.
std::vector<std::vector<float>> RunModel(const std::vector<std::string>& lines) {
  std::string path = "/tmp/";
  ps2host::platform::GetEnvironment("TEST_TMPDIR", &path);
  if (!path.empty() && path.back() != '/') path += '/';
  path += "blend_model_" + std::to_string(ps2host::platform::CurrentProcessId());
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return {};
  for (const std::string& line : lines) std::fprintf(file, "%s\n", line.c_str());
  std::fclose(file);
  ps2host::platform::SpawnOptions options;
  options.captureOutput = true;
  options.errorsToOutput = true;
  std::string output;
  auto child = ps2host::platform::SpawnProcess(
      {"/usr/bin/python3",
       std::string(ks2test::SourceDir()) + "/tests/fixtures/game_blend/blend_model.py", path},
      options, &output);
  if (!child) return {};
  child->ReadOutput(&output);
  int code = -1;
  child->Wait(-1, &code);
  std::remove(path.c_str());
  std::vector<std::vector<float>> results;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<float> values;
    for (float v; words >> v;) values.push_back(v);
    results.push_back(values);
  }
  return results;
}

std::string Line(const char* kind, std::initializer_list<const GameMatrix*> matrices, float s) {
  std::string line = kind;
  char number[32];
  for (const GameMatrix* m : matrices) {
    for (const float v : *m) {
      std::snprintf(number, sizeof number, " %.9g", v);
      line += number;
    }
  }
  std::snprintf(number, sizeof number, " %.9g", s);
  return line + number;
}

void ExpectNear(const float* got, const std::vector<float>& want, size_t count) {
  ASSERT_EQ(want.size(), count);
  for (size_t i = 0; i < count; ++i) EXPECT_NEAR(got[i], want[i], 2e-5f) << "float " << i;
}

class CameraBlendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(Ram() + 0x2B0000, 0, 0x1B0000);
    ForgetCaptures();
    BlendState& s = TheBlendState();
    s.matrixRestores.clear();
    s.positionRestores.clear();
    s.cameraRestorePending = false;
  }
  void TearDown() override { SetUp(); }
  // Object 0 of the table at 0x2C2B00 (count at gp - 0x4D4C) with its matrix and its position.
  static void PutObjects(const GameMatrix& matrix) {
    Put<int32_t>(kGp - 0x4D4C, 1);
    Put(0x2C2B00 + 64, matrix);
    Put(0x2C2B00 + 16, std::array<float, 3>{matrix[12], matrix[13], matrix[14]});
  }
  // One game step with the camera at 0x2B5A00.
  static void Step(const GameMatrix& camera) {
    Put(kCamera, camera);
    CaptureGameStep(kGp);
  }
};

// Against the numpy model: the rigid blend (with a mirrored basis and carried words), the matrix
// product, and the four camera matrices written at t.
TEST_F(CameraBlendTest, BlendProductAndCameraMatchTheNumpyModel) {
  GameMatrix mirrored = Rotation(70, 1, 2, 3, 4, -2, 1);
  for (int i = 0; i < 3; ++i) mirrored[i] = -mirrored[i];
  GameMatrix carried = Rotation(40, 0, 1, 0, 2, 2, 2);
  carried[3] = 7;
  carried[7] = 8;
  carried[11] = 9;
  carried[15] = 2;
  const GameMatrix start = Rotation(10, 1, 0, 0);
  const GameMatrix far = Rotation(70, 1, 2, 3, 4, -2, 1);
  const GameMatrix shifted = Rotation(5, 0, 1, 0, 1, 1, 1);
  struct BlendCase {
    const GameMatrix* prev;
    const GameMatrix* cur;
    float s;
  };
  const BlendCase blends[] = {{&start, &far, 0.3f},
                              {&start, &mirrored, 0.6f},
                              {&shifted, &carried, 0.5f},
                              {&start, &far, 0.0f}};
  GameMatrix projection = {1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1.01f, 1, 0, 0, -0.1f, 0};
  const GameMatrix cameraBefore = Camera(10, 5, 1, -3);
  const GameMatrix cameraAfter = Camera(30, 7, 1, -2);
  std::vector<std::string> lines;
  for (const BlendCase& c : blends) lines.push_back(Line("blend", {c.prev, c.cur}, c.s));
  lines.push_back(Line("multiply", {&far, &projection}, 0));
  lines.push_back(Line("camera", {&cameraBefore, &cameraAfter, &projection}, 0.25f));
  const auto model = RunModel(lines);
  if (model.empty()) GTEST_SKIP() << "the numpy model did not run";
  ASSERT_EQ(model.size(), lines.size());
  for (size_t i = 0; i < std::size(blends); ++i) {
    SCOPED_TRACE(i);
    const GameMatrix got = BlendRigidMatrix(*blends[i].prev, *blends[i].cur, blends[i].s);
    ExpectNear(got.data(), model[i], 16);
    EXPECT_TRUE(IsRigidMatrix(got));
  }
  ExpectNear(MultiplyMatrices(far, projection).data(), model[4], 16);

  Put(0x2B5880, projection);
  Step(cameraBefore);
  Step(cameraAfter);
  ASSERT_FALSE(TheBlendState().cameraCut);
  BlendPicture(0.25f);
  std::vector<float> written(48);
  std::memcpy(written.data(), Ram() + 0x2B5A00, 64);
  std::memcpy(written.data() + 16, Ram() + 0x2B5A80, 64);
  std::memcpy(written.data() + 32, Ram() + 0x2B5C00, 64);
  ExpectNear(written.data(), model[5], 48);
  EXPECT_EQ(std::memcmp(Ram() + 0x2B5D80, Ram() + 0x2B5C00, 64), 0);
  // The restore gives back every byte the game had.
  RestoreBlendedMemory();
  EXPECT_EQ(Get<GameMatrix>(kCamera), cameraAfter);
  EXPECT_EQ(Get<GameMatrix>(0x2B5C00), GameMatrix{});
}

// The cut test on turns and moves: the step before sets how sharp a turn or how long a move may be.
TEST_F(CameraBlendTest, TurnsAndMovesAreCutsAgainstTheStepBefore) {
  struct Case {
    const char* name;
    float firstTurn, secondTurn;  // degrees about y, each step
    float firstMove, secondMove;  // units along x
    bool cut;
  };
  const Case cases[] = {
      {"46 after 20", 20, 46, 0, 0, false}, {"46 after 10", 10, 46, 0, 0, true},
      {"45 after 0", 0, 45, 0, 0, false},   {"jump of 51", 0, 0, 0, 51, true},
      {"8 after 2", 0, 0, 2, 8, false},     {"9 after 2", 0, 0, 2, 9, true},
      {"reversal", 0, 0, 2, -4, true},      {"steady", 5, 5, 3, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetCaptures();
    Step(Camera(0));
    EXPECT_TRUE(TheBlendState().cameraCut);  // nothing to compare with yet
    Step(Camera(c.firstTurn, c.firstMove));
    Step(Camera(c.firstTurn + c.secondTurn, c.firstMove + c.secondMove));
    EXPECT_EQ(TheBlendState().cameraCut, c.cut);
  }
}

// t at or above 0.9999 (or a cut) snaps: only 0x2B5D80 takes 0x2B5C00's matrix, no object moves,
// and the restore puts 0x2B5D80 back.
TEST_F(CameraBlendTest, ASnapCopiesOnlyTheProjectedCamera) {
  const GameMatrix projected = Rotation(3, 0, 0, 1, 9, 9, 9);
  const GameMatrix second = Rotation(4, 0, 0, 1, 1, 1, 1);
  Put(0x2B5C00, projected);
  Put(0x2B5D80, second);
  PutObjects(Rotation(0, 0, 1, 0, 0, 0, 0));
  Step(Camera(0));
  PutObjects(Rotation(0, 0, 1, 0, 4, 0, 0));
  Step(Camera(2, 1));
  for (const float t : {0.9999f, 1.0f}) {
    SCOPED_TRACE(t);
    BlendPicture(t);
    EXPECT_EQ(Get<GameMatrix>(0x2B5D80), projected);
    EXPECT_EQ(Get<GameMatrix>(kCamera), Camera(2, 1));
    EXPECT_TRUE(TheBlendState().matrixRestores.empty());
    RestoreBlendedMemory();
    EXPECT_EQ(Get<GameMatrix>(0x2B5D80), second);
  }
}

// Objects: a moved matrix and position are blended and recorded; an unchanged one and one that
// moved over 50 are not written. The restore is byte-exact, and a value the game rewrote stays.
TEST_F(CameraBlendTest, ObjectsBlendWithinTheirBoundsAndTheGamesOwnWritesStay) {
  constexpr uint32_t kStill = 0x2C2B00 + 384;
  constexpr uint32_t kFar = 0x2C2B00 + 2 * 384;
  const GameMatrix still = Rotation(30, 1, 1, 0, 5, 5, 5);
  Put<int32_t>(kGp - 0x4D4C, 3);
  Put(0x2C2B00 + 64, Rotation(0, 0, 1, 0, 0, 0, 0));
  Put(0x2C2B00 + 16, std::array<float, 3>{0, 0, 0});
  Put(kStill + 64, still);
  Put(kFar + 64, Rotation(0, 0, 1, 0, 0, 0, 0));
  Step(Camera(0));
  const GameMatrix moved = Rotation(20, 0, 1, 0, 10, 0, 0);
  const GameMatrix farMoved = Rotation(0, 0, 1, 0, 60, 0, 0);
  Put(0x2C2B00 + 64, moved);
  Put(0x2C2B00 + 16, std::array<float, 3>{10, 0, 0});
  Put(kFar + 64, farMoved);
  Step(Camera(1, 1));
  BlendPicture(0.5f);
  const BlendState& s = TheBlendState();
  ASSERT_EQ(s.matrixRestores.size(), 1u);
  EXPECT_EQ(s.matrixRestores[0].address, 0x2C2B00u + 64);
  EXPECT_FLOAT_EQ(Get<GameMatrix>(0x2C2B00 + 64)[12], 5.0f);
  EXPECT_EQ((Get<std::array<float, 3>>(0x2C2B00 + 16)), (std::array<float, 3>{5, 0, 0}));
  EXPECT_EQ(Get<GameMatrix>(kStill + 64), still);
  EXPECT_EQ(Get<GameMatrix>(kFar + 64), farMoved);
  // The game writes its next position before the restore: it keeps it; the matrix comes back.
  Put(0x2C2B00 + 16, std::array<float, 3>{11, 0, 0});
  RestoreBlendedMemory();
  EXPECT_EQ(Get<GameMatrix>(0x2C2B00 + 64), moved);
  EXPECT_EQ((Get<std::array<float, 3>>(0x2C2B00 + 16)), (std::array<float, 3>{11, 0, 0}));
  EXPECT_TRUE(s.matrixRestores.empty());
  EXPECT_TRUE(s.positionRestores.empty());
}

// Dynamic objects: the same id moved a little is blended (A and a valid B); a changed id, a move
// over 40 or an address outside the objects' range is not.
TEST_F(CameraBlendTest, DynamicObjectsBlendOnlyWhenTheyStayTheSame) {
  struct Object {
    uint32_t address;
    uint16_t id, nextId;
    float move;
    bool blended;
  };
  const Object objects[] = {
      {0x2D4D00, 1, 1, 4, true},
      {0x2D5000, 2, 3, 4, false},
      {0x2D5300, 4, 4, 41, false},
      {0x353574, 5, 5, 4, false},
  };
  Put<int32_t>(kGp - 0x4CAC, static_cast<int32_t>(std::size(objects)));
  for (size_t i = 0; i < std::size(objects); ++i) {
    Put<uint32_t>(0x3C1780 + 4 * static_cast<uint32_t>(i), objects[i].address);
    Put<uint16_t>(objects[i].address, objects[i].id);
    Put(objects[i].address + 0x80, std::array<float, 3>{0, 0, 0});
    Put(objects[i].address + 0x60, std::array<float, 3>{0, 1, 0});
  }
  Step(Camera(0));
  for (const Object& o : objects) {
    Put<uint16_t>(o.address, o.nextId);
    Put(o.address + 0x80, std::array<float, 3>{o.move, 0, 0});
    Put(o.address + 0x60, std::array<float, 3>{o.move, 1, 0});
  }
  Step(Camera(1));
  BlendPicture(0.25f);
  for (const Object& o : objects) {
    SCOPED_TRACE(o.address);
    const float want = o.blended ? o.move * 0.25f : o.move;
    EXPECT_FLOAT_EQ(Get<float>(o.address + 0x80), want);
    EXPECT_FLOAT_EQ(Get<float>(o.address + 0x60), want);
  }
  RestoreBlendedMemory();
  EXPECT_FLOAT_EQ(Get<float>(0x2D4D00 + 0x80), 4.0f);
}

// Counts and tables the game left pointing anywhere: a b or a part array near the top of the
// 32-bit space must neither wrap past the bounds nor reach the bus; the capture goes on without
// them.
TEST_F(CameraBlendTest, TablesPointingAnywhereAreLeftOut) {
  const uint32_t wild[] = {0xFFFFFFF8u, 0xFFFFFFFCu, 0x1F7FFFCu, 0x1F80000u};
  for (const uint32_t b : wild) {
    SCOPED_TRACE(b);
    ForgetCaptures();
    Put<uint32_t>(kGp - 0x4D0C, b);
    Put<uint32_t>(kGp - 0x4D40, 0x2C2B00);
    Put<int32_t>(kGp - 0x4D4C, 1);
    Put(0x2C2B00 + 4, uint16_t{2});
    Put(0x2C2B00 + 160, 0xFFFFFF00u);  // q + 256 k wraps in 32 bits
    Put(0x2C2B00 + 64, Rotation(0, 0, 1, 0));
    EXPECT_NO_THROW(Step(Camera(0)));
    EXPECT_EQ(TheBlendState().currentMatrices.size(), 1u);
  }
  Put(0x2C2B00 + 160, 0u);
  EXPECT_NO_THROW(CaptureObjectMatrices(0x1F7FF00, 512));
  EXPECT_NO_THROW(CaptureObjectMatrices(0xFFFFFF00u, 512));
}

}  // namespace
}  // namespace ks2
