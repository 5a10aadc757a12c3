// The widescreen picture from the outside: ks2 runs the disc in virtual time at several aspects,
// and the mission's frame dumps are checked against the Python model of the title's render (the
// independent GS renderer drawing the objects where the aspect model puts them), the aspect
// changing in mid-run, the garage model's centre in EE RAM, the screens drawn over the garage
// scene's frame and the HUD editor's F10 gate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "tests/support/shared_run.h"
#include "tests/support/test_bytes.h"
#include "tests/support/test_dirs.h"
#include "tests/support/title_paths.h"
#include "tests/support/tool_run.h"

namespace ps2host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using ks2test::kBuild;
using ks2test::kDisc;
using ks2test::kExecutable;
const std::string kModel = std::string(ks2test::SourceDir()) +
                           "/tests/fixtures/widescreen_scene/widescreen_scene_model.py";

// Frames inside the mission: each shows a render of its own (a step apart).
constexpr int kFirstFrame = 599;
constexpr int kFrames = 3;
constexpr int kAspectChangeFrame = 600;
constexpr uint32_t kMenuCentreX = 0x3EFD20;
// From here on the last frames of a run: the mission's end, the movie, the garage menu, the garage
// scene (its model in the frame before the last) and the screens.
constexpr int kEndFrames = 870;

class WidescreenRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kExecutable) || !fs::exists(kDisc)) GTEST_SKIP() << "ks2 or the disc not built";
    folder_ = fs::path(::testing::TempDir()) /
              ("widescreen_" + std::to_string(platform::CurrentProcessId()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "memcard");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A virtual-time run with F10 held early in the mission, dumps of `frames` frames from `first`
  // into folder_/name and EE RAM in folder_/name/ram.bin.
  ks2test::ToolRun Run(const std::string& name, std::vector<std::string> extra,
                       int first = kFirstFrame, int frames = kFrames) {
    return ks2test::RunTool(
        Arguments((folder_ / "memcard").string(), (folder_ / name).string(), extra, first, frames));
  }

  // As Run, for a run that several tests look at (the 4:3 picture of the first frame): started
  // once for the suite, its dumps read from the shared run's folder under the same name.
  ks2test::ToolRun SharedRun(const std::string& name, std::vector<std::string> extra, int first,
                             int frames) {
    const std::string run = ks2test::kRunFolder;
    ks2test::SharedRunRequest request;
    request.argv = Arguments(run + "/memcard", run + "/dumps", extra, first, frames);
    const ks2test::SharedRun& shared = ks2test::RunShared(request);
    shared_[name] = fs::path(shared.folder) / "dumps";
    return {shared.exitCode, shared.output};
  }

  static std::vector<std::string> Arguments(const std::string& memcard, const std::string& dumps,
                                            const std::vector<std::string>& extra, int first,
                                            int frames) {
    std::vector<std::string> argv = {kExecutable,
                                     "--disc",
                                     kDisc,
                                     "--virtual-time",
                                     "--timeout",
                                     "60",
                                     "--memcard",
                                     memcard,
                                     "--frames",
                                     dumps,
                                     "--frames-from",
                                     std::to_string(first),
                                     "--frames-every",
                                     "1",
                                     "--frames-limit",
                                     std::to_string(frames),
                                     "--key",
                                     "0x79@500-505",
                                     "--dump-ram",
                                     dumps + "/ram.bin"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  // Where the run of that name put its dumps.
  fs::path Folder(const std::string& name) const {
    const auto found = shared_.find(name);
    return found != shared_.end() ? found->second : folder_ / name;
  }

  std::string Dump(const std::string& name, int frame) const {
    char file[32];
    std::snprintf(file, sizeof file, "frame_%06d.bmp", frame);
    return (Folder(name) / file).string();
  }

  // The model's picture of the render at the aspect and step count (with the HUD layout, anchors
  // as KEY=ANCHOR and "unfixed" in `hud`).
  std::string Model(const std::string& aspect, int steps, std::vector<std::string> hud = {}) const {
    std::string name = "model_" + std::to_string(steps) + "_" + aspect.substr(0, 2);
    for (const std::string& word : hud) name += "_" + word.substr(word.size() - 4);
    const std::string out = (folder_ / (name + ".png")).string();
    if (!fs::exists(out)) {
      std::vector<std::string> argv = {"/usr/bin/python3",    kModel, "picture", aspect,
                                       std::to_string(steps), out};
      if (!hud.empty() && hud[0] != "corners" && hud[0] != "centered") argv.push_back("corners");
      argv.insert(argv.end(), hud.begin(), hud.end());
      const ks2test::ToolRun drawn = ks2test::RunTool(argv);
      EXPECT_EQ(drawn.exitCode, 0) << drawn.output;
    }
    return out;
  }

  // The step count a 4:3 picture shows.
  static int Steps(const std::string& dump) {
    const ks2test::ToolRun run = ks2test::RunTool({"/usr/bin/python3", kModel, "step", dump});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return std::atoi(run.output.c_str());
  }

  float RamFloat(const std::string& name, uint32_t address) const {
    const std::vector<uint8_t> ram =
        ps2host::testing::ReadFileBytes((Folder(name) / "ram.bin").string());
    float value = 0;
    if (ram.size() >= address + 4) std::memcpy(&value, &ram[address], 4);
    return value;
  }

  // The frames a run dumped, in order.
  std::vector<std::string> Dumps(const std::string& name) const {
    std::vector<std::string> dumps;
    for (const auto& entry : fs::directory_iterator(Folder(name))) {
      if (entry.path().filename().string().rfind("frame_", 0) == 0) {
        dumps.push_back(entry.path().string());
      }
    }
    std::sort(dumps.begin(), dumps.end());
    return dumps;
  }

  fs::path folder_;
  std::map<std::string, fs::path> shared_;
};

// Pixels that differ between two pictures (ImageMagick), or -1.
long Differing(const std::string& a, const std::string& b) {
  if (!fs::exists(a) || !fs::exists(b)) return -1;
  const ks2test::ToolRun run =
      ks2test::RunTool({"compare", "-alpha", "off", "-metric", "AE", a, b, "null:"});
  return run.output.empty() || std::isdigit(static_cast<unsigned char>(run.output[0])) == 0
             ? -1
             : std::atol(run.output.c_str());
}

TEST_F(WidescreenRun, ObjectsCloseInOnTheCentreAndTheAspectChangesFromTheFrameAfter) {
  const ks2test::ToolRun narrow = Run("4x3", {"--setting", "aspect=4:3"});
  ASSERT_THAT(narrow.output, HasSubstr("the guest exited with code 246")) << narrow.output;
  const ks2test::ToolRun wide = Run("16x9", {"--setting", "aspect=16:9"});
  ASSERT_THAT(wide.output, HasSubstr("the guest exited with code 246")) << wide.output;
  const ks2test::ToolRun changed =
      Run("changed", {"--setting", "aspect=16:9", "--setting-at",
                      "aspect=21:9@" + std::to_string(kAspectChangeFrame)});
  ASSERT_THAT(changed.output, HasSubstr("the guest exited with code 246")) << changed.output;

  // F10 opens the editor only on a picture wider than 4:3.
  EXPECT_THAT(narrow.output, HasSubstr("[hud] editor off (a 4:3 picture)\n"));
  EXPECT_THAT(wide.output, HasSubstr("[hud] editor on\n"));

  for (int frame = kFirstFrame; frame < kFirstFrame + kFrames; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const int steps = Steps(Dump("4x3", frame));
    ASSERT_GT(steps, 0);
    ASSERT_LT(steps, 240);
    EXPECT_EQ(Differing(Dump("4x3", frame), Model("4:3", steps)), 0);
    EXPECT_EQ(Differing(Dump("16x9", frame), Model("16:9", steps)), 0);
    if (frame <= kAspectChangeFrame) {
      EXPECT_EQ(Differing(Dump("changed", frame), Dump("16x9", frame)), 0);
    } else {
      EXPECT_EQ(Differing(Dump("changed", frame), Model("21:9", steps)), 0);
      EXPECT_GT(Differing(Dump("changed", frame), Dump("16x9", frame)), 0);
    }
  }
}

// The columns of a dump's row in a colour, as [first, last + 1).
std::pair<int, int> Columns(const std::string& dump, int row, const char* colour) {
  const ks2test::ToolRun run = ks2test::RunTool(
      {"/usr/bin/python3", "-c",
       "import sys; sys.path.insert(0, '" + std::string(ks2test::SourceDir()) +
           "/tests/fixtures/widescreen_scene'); import widescreen_scene_model as m; "
           "c = tuple(int(sys.argv[3][i:i + 2], 16) for i in (0, 2, 4)); "
           "xs = [i for i, p in enumerate(m.read_bmp_row(sys.argv[1], int(sys.argv[2]))) "
           "if p == c]; print(xs[0], xs[-1] + 1) if xs else print(-1, -1)",
       dump, std::to_string(row), colour});
  int first = -1, end = -1;
  std::sscanf(run.output.c_str(), "%d %d", &first, &end);
  return {first, end};
}

// The sheet sprite's rectangle painted over in a copy of a picture.
std::string WithoutSheet(const std::string& picture, const std::string& out) {
  ks2test::RunTool({"convert", picture, "-fill", "black", "-draw", "rectangle 16,400 79,431", out});
  return out;
}

// The HUD's slots at 16:9 keep their 4:3 shapes: in the corners, or about the centre under
// "centered". At 4:3 the picture is the title's own but for the sheet sprite's texel fixes.
TEST_F(WidescreenRun, TheHudKeepsItsShapesInTheCornersOrAboutTheCentre) {
  const ks2test::ToolRun narrow = SharedRun("hud_4x3", {"--setting", "aspect=4:3"}, kFirstFrame, 1);
  ASSERT_THAT(narrow.output, HasSubstr("the guest exited with code 246")) << narrow.output;
  const ks2test::ToolRun wide = Run("hud_16x9", {"--setting", "aspect=16:9"}, kFirstFrame, 1);
  ASSERT_THAT(wide.output, HasSubstr("the guest exited with code 246")) << wide.output;
  const ks2test::ToolRun centred =
      Run("hud_centred", {"--setting", "aspect=16:9", "--setting", "hud_layout=centered"},
          kFirstFrame, 1);
  ASSERT_THAT(centred.output, HasSubstr("the guest exited with code 246")) << centred.output;

  const int steps = Steps(Dump("hud_4x3", kFirstFrame));
  ASSERT_GT(steps, 0);
  EXPECT_EQ(Differing(Dump("hud_16x9", kFirstFrame), Model("16:9", steps)), 0);
  EXPECT_EQ(Differing(Dump("hud_centred", kFirstFrame), Model("16:9", steps, {"centered"})), 0);
  // The radar (96 pixels wide at 4:3, 528-623) at the right edge, then about the centre.
  const char* radar = "20A0A0";
  EXPECT_EQ(Columns(Dump("hud_4x3", kFirstFrame), 50, radar), std::make_pair(528, 624));
  EXPECT_EQ(Columns(Dump("hud_16x9", kFirstFrame), 50, radar), std::make_pair(556, 628));
  EXPECT_EQ(Columns(Dump("hud_centred", kFirstFrame), 50, radar), std::make_pair(476, 548));
  // AP at the left edge, HEAT at the bottom right.
  EXPECT_EQ(Columns(Dump("hud_16x9", kFirstFrame), 24, "C0C040"), std::make_pair(12, 132));
  EXPECT_EQ(Columns(Dump("hud_16x9", kFirstFrame), 416, "F04080"), std::make_pair(580, 628));

  const std::string unfixed = Model("4:3", steps, {"unfixed"});
  EXPECT_EQ(Differing(Dump("hud_4x3", kFirstFrame), Model("4:3", steps)), 0);
  EXPECT_GT(Differing(Dump("hud_4x3", kFirstFrame), unfixed), 0);
  EXPECT_EQ(Differing(WithoutSheet(Dump("hud_4x3", kFirstFrame), (folder_ / "a.png").string()),
                      WithoutSheet(unfixed, (folder_ / "b.png").string())),
            0);
}

// The screens after the garage scene, drawn over its frame: at 16:9 the VS rows keep their
// shapes about their half-screen anchors (the AP slot, keyed to the VS owner, about the centre),
// the reticles shrink towards the pivot their point projects to and then, drawn alone, about
// their own centre, and the message box, pause, title and splash keep theirs about the centre.
TEST_F(WidescreenRun, TheScreensKeepTheirShapesAboutTheirAnchorsAndTheReticlesPivot) {
  const struct {
    const char* name;
    const char* aspect;
    const char* layout;
    std::pair<int, int> vsRadar, vsAp, reticles, title;
  } cases[] = {
      {"screens_4x3", "4:3", "corners", {240, 304}, {16, 80}, {304, 336}, {160, 480}},
      {"screens_16x9", "16:9", "corners", {300, 348}, {52, 100}, {308, 336}, {200, 440}},
      {"screens_centred", "16:9", "centered", {260, 308}, {92, 140}, {308, 336}, {200, 440}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ks2test::ToolRun run = Run(c.name,
                                     {"--setting", std::string("aspect=") + c.aspect, "--setting",
                                      std::string("hud_layout=") + c.layout},
                                     kEndFrames, 60);
    ASSERT_THAT(run.output, HasSubstr("the guest exited with code 246")) << run.output;
    const std::vector<std::string> dumps = Dumps(c.name);
    ASSERT_GE(dumps.size(), 2u);
    const std::string& screens = dumps.back();
    const std::string model = (folder_ / (std::string(c.name) + "_model.png")).string();
    const ks2test::ToolRun drawn =
        ks2test::RunTool({"/usr/bin/python3", kModel, "screens", c.aspect, dumps[dumps.size() - 2],
                          model, c.layout});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.output;
    EXPECT_EQ(Differing(screens, model), 0);
    EXPECT_GT(Differing(screens, dumps[dumps.size() - 2]), 0);
    EXPECT_EQ(Columns(screens, 50, "00C0C0"), c.vsRadar);
    EXPECT_EQ(Columns(screens, 72, "C00000"), c.vsAp);
    EXPECT_EQ(Columns(screens, 300, "FF8000"), c.reticles);
    EXPECT_EQ(Columns(screens, 128, "C000C0"), c.title);
  }
}

// The editor moves the radar: F10, three PgDn (AP, TIMER, RADAR), then Home anchors it left, the
// settings file keeps the key and the later pictures show it at the left edge. F10 closes the
// editor before the dump: its selection blinks on the host's clock, which virtual time does not
// hold still.
TEST_F(WidescreenRun, TheEditorAnchorsTheRadarLeftAndTheSettingsFileKeepsIt) {
  const ks2test::ToolRun run =
      Run("editor",
          {"--setting", "aspect=16:9", "--key", "0x22@510-512", "--key", "0x22@516-518", "--key",
           "0x22@522-524", "--key", "0x24@530-532", "--key", "0x79@540-545"},
          kFirstFrame, 1);
  ASSERT_THAT(run.output, HasSubstr("the guest exited with code 246")) << run.output;
  EXPECT_THAT(run.output, HasSubstr("[hud] hud.115078.115CA8.TR anchored left\n"));
  std::ifstream ini(folder_ / "pc_settings.ini");
  const std::string settings((std::istreambuf_iterator<char>(ini)),
                             std::istreambuf_iterator<char>());
  EXPECT_THAT(settings, HasSubstr("hud.115078.115CA8.TR"));
  // The step count from the same frame of a 4:3 run: virtual time makes both alike.
  const ks2test::ToolRun narrow =
      SharedRun("editor_4x3", {"--setting", "aspect=4:3"}, kFirstFrame, 1);
  ASSERT_THAT(narrow.output, HasSubstr("the guest exited with code 246")) << narrow.output;
  const int steps = Steps(Dump("editor_4x3", kFirstFrame));
  ASSERT_GT(steps, 0);
  EXPECT_EQ(Columns(Dump("editor", kFirstFrame), 50, "20A0A0"), std::make_pair(396, 468));
  EXPECT_EQ(
      Differing(Dump("editor", kFirstFrame), Model("16:9", steps, {"hud.115078.115CA8.TR=left"})),
      0);
}

// The garage scene's model, a sprite at the menu projection's centre, keeps its distance from the
// wide picture's right edge: 2300 becomes 2317 at 16:9.
TEST_F(WidescreenRun, TheGarageModelSitsAtItsMenuCentre) {
  const struct {
    const char* aspect;
    float centre;
  } cases[] = {{"4:3", 2300.0f}, {"16:9", 2317.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aspect);
    const std::string name = std::string("garage_") + (c.aspect[0] == '4' ? "4x3" : "16x9");
    const ks2test::ToolRun run =
        Run(name, {"--setting", std::string("aspect=") + c.aspect}, kEndFrames, 60);
    ASSERT_THAT(run.output, HasSubstr("the guest exited with code 246")) << run.output;
    EXPECT_FLOAT_EQ(RamFloat(name, kMenuCentreX), c.centre);
    const std::vector<std::string> dumps = Dumps(name);
    ASSERT_GE(dumps.size(), 2u);
    const ks2test::ToolRun shown =
        ks2test::RunTool({"/usr/bin/python3", kModel, "garage", dumps[dumps.size() - 2]});
    ASSERT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_EQ(std::atof(shown.output.c_str()), c.centre - 1728.0f);
  }
}

}  // namespace
}  // namespace ps2host
