// High frame rate from the outside: ks2 runs the title's disc in virtual time at 120 pictures a
// second with a dump of every picture, and the mission's moving sprites stand where the blend
// of the game layer puts them between two game steps, read off the dumps and held against a small
// model of that blend.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "tests/game/frame_dump.h"
#include "tests/support/title_paths.h"
#include "tests/support/tool_run.h"

namespace ks2 {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kObject0 = 0xE00000;  // rows 200-232, left edge 144 + x
constexpr uint32_t kDynamic = 0x0000E0;  // rows 300-332, left edge 64 + 8 x
constexpr int kJumpStep = 200;           // the camera jumps 100: a cut
constexpr int kBackStep = 208;           // the dynamic objects go back 52

// Where the title's simulation has the things after n steps.
float Object0At(int n) { return static_cast<float>(n); }
float DynamicAt(int n) { return 0.25f * static_cast<float>(n) - (n >= kBackStep ? 52.0f : 0.0f); }

// The blend between two steps, as the game layer writes it for a picture at fraction t of the way
// from step n - 1 to step n: nothing before two captures, at a camera cut or at t = 1; a thing is
// blended only when it moved, and no farther than its limit (50 for a table object's position, 40
// for a dynamic object's).
float Blended(float (*at)(int), int n, float t, float limit) {
  const float previous = at(n - 1);
  const float current = at(n);
  const float moved = std::fabs(current - previous);
  if (n < 2 || n == kJumpStep || t >= 0.9999f || moved <= 1e-5f || moved > limit) return current;
  return previous + (current - previous) * t;
}

// The first column the GS covers for a sprite edge at x (a pixel is covered from its own x on).
int FirstColumn(float x) { return static_cast<int>(std::ceil(x)); }

struct Picture {
  std::string dump;
  int object0 = -1;  // columns, -1 when absent
  int dynamic = -1;
};

std::vector<Picture> Pictures(const fs::path& folder, int from, int count) {
  std::vector<Picture> pictures;
  for (int frame = from; frame < from + count; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06d.bmp", frame);
    const ks2test::FrameDump dump((folder / name).string());
    Picture p;
    p.dump = name;
    if (dump.Valid()) {
      p.object0 = dump.Columns(216, kObject0).first;
      p.dynamic = dump.Columns(316, kDynamic).first;
    }
    pictures.push_back(p);
  }
  return pictures;
}

class HighFpsRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(ks2test::kExecutable) || !fs::exists(ks2test::kDisc)) {
      GTEST_SKIP() << "ks2 or the disc not built";
    }
    folder_ = fs::path(::testing::TempDir()) /
              ("high_fps_run_" + std::to_string(ps2host::platform::CurrentProcessId()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "cards");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The dumps of `count` pictures from `from` of a run at 120 pictures a second.
  std::vector<Picture> Run(const std::string& name, int from, int count) {
    const fs::path dumps = folder_ / name;
    fs::create_directories(dumps);
    const ks2test::ToolRun run = ks2test::RunTool(
        {ks2test::kExecutable, "--disc", ks2test::kDisc, "--virtual-time", "--timeout", "120",
         "--memcard", (folder_ / "cards").string(), "--setting", "frame_rate=120", "--frames",
         dumps.string(), "--frames-every", "1", "--frames-from", std::to_string(from),
         "--frames-limit", std::to_string(count)});
    EXPECT_NE(run.output.find("the guest exited with code 246"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[high fps] 120 pictures a second"), std::string::npos) << run.output;
    std::vector<Picture> pictures = Pictures(dumps, from, count);
    fs::remove_all(dumps);
    return pictures;
  }

  fs::path folder_;
};

// Every step is drawn on two pictures: on the step's own halfway from the step before (t 0.5),
// then at the step (t 1). Object 0 moves a pixel a step, so its half pixel shows as the GS covers
// it; the dynamic objects move two, so every picture between two steps stands a pixel from both
// neighbours. Object 0 names the step of each picture; the dynamic objects' column must be the
// model's for that step and fraction, from the mission's first picture (no blend before two
// captures) and across the camera's jump (a cut: the step's pictures unblended) and the dynamic
// objects' way back (more than their limit: only they stay unblended).
TEST_F(HighFpsRun, TheMovingSpritesStandWhereTheBlendPutsThemBetweenSteps) {
  const uint64_t first = ks2test::MissionFirstPass();
  ASSERT_NE(first, 0u);
  const std::vector<Picture> start = Run("start", static_cast<int>(first) - 8, 24);
  size_t begin = 0;
  while (begin < start.size() && start[begin].object0 < 0) ++begin;
  ASSERT_LT(begin, start.size()) << "no mission picture";
  const int missionFrame = static_cast<int>(first) - 8 + static_cast<int>(begin);
  // Steps 190 to 213, the jump and the way back among them.
  const std::vector<Picture> middle = Run("middle", missionFrame + 2 * 190 - 3, 48);

  int seen = 0;
  int between = 0;
  bool sawJump = false;
  bool sawBack = false;
  for (const auto& [pictures, skip] :
       {std::make_pair(&start, begin), std::make_pair(&middle, 1ul)}) {
    for (size_t i = skip; i < pictures->size(); ++i) {
      const Picture& p = (*pictures)[i];
      SCOPED_TRACE(p.dump);
      ASSERT_GE(p.object0, 144);
      const int n = p.object0 - 144;
      // A step's first picture is the one whose step differs from the picture's before it.
      const bool stepPicture = i == 0 || (*pictures)[i - 1].object0 != p.object0;
      const float t = stepPicture ? 0.5f : 1.0f;
      EXPECT_EQ(p.object0, FirstColumn(144 + Blended(Object0At, n, t, 50)));
      EXPECT_EQ(p.dynamic, FirstColumn(64 + 8 * Blended(DynamicAt, n, t, 40)))
          << "step " << n << ", t " << t;
      if (i > skip && (*pictures)[i - 1].dynamic >= 0 &&
          std::abs(p.dynamic - (*pictures)[i - 1].dynamic) == 1) {
        ++between;
      }
      sawJump |= n == kJumpStep && stepPicture;
      sawBack |= n == kBackStep && stepPicture;
      ++seen;
    }
  }
  EXPECT_TRUE(sawJump);
  EXPECT_TRUE(sawBack);
  EXPECT_GT(seen, 60);
  EXPECT_GT(between, seen * 3 / 4) << "the dynamic objects kept still over pictures between steps";
}

}  // namespace
}  // namespace ks2
