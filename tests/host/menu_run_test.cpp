// The garage menu's frame from the outside: ks2 runs the disc in virtual time, and the menu's
// frame dump must equal the Python model of it (the title's DIRECT packets read from the run's EE
// RAM, re-laid out by the menu rules and drawn by the reference GS renderer), with the menu
// extended to the wide picture's edges or kept centred.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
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
const std::string kModel =
    std::string(ks2test::SourceDir()) + "/tests/fixtures/menu_scene/menu_scene_model.py";
// The run's last frames: the menu's, then the garage scene's and the screens'.
constexpr int kEndFrames = 870;

long Differing(const std::string& a, const std::string& b) {
  if (!fs::exists(a) || !fs::exists(b)) return -1;
  const ks2test::ToolRun run =
      ks2test::RunTool({"compare", "-alpha", "off", "-metric", "AE", a, b, "null:"});
  return run.output.empty() || std::isdigit(static_cast<unsigned char>(run.output[0])) == 0
             ? -1
             : std::atol(run.output.c_str());
}

// The frame dumps of a folder, in order.
std::vector<std::string> Dumps(const fs::path& folder) {
  std::vector<std::string> dumps;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().rfind("frame_", 0) == 0) {
      dumps.push_back(entry.path().string());
    }
  }
  std::sort(dumps.begin(), dumps.end());
  return dumps;
}

TEST(MenuRun, TheMenuFrameEqualsTheModelExtendedAndCentred) {
  if (!fs::exists(kExecutable) || !fs::exists(kDisc)) GTEST_SKIP() << "ks2 or the disc not built";
  const fs::path folder =
      fs::path(::testing::TempDir()) / ("menu_run_" + std::to_string(platform::CurrentProcessId()));
  fs::remove_all(folder);
  const struct {
    const char* name;
    const char* aspect;
    const char* layout;
  } cases[] = {{"wide", "16:9", "extended"},
               {"wide_centred", "16:9", "centered"},
               {"narrow", "4:3", "extended"}};
  std::vector<std::string> menus;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dumps = folder / c.name;
    fs::create_directories(dumps / "memcard");
    const ks2test::ToolRun run = ks2test::RunTool({kExecutable,
                                                   "--disc",
                                                   kDisc,
                                                   "--virtual-time",
                                                   "--timeout",
                                                   "60",
                                                   "--memcard",
                                                   (dumps / "memcard").string(),
                                                   "--frames",
                                                   dumps.string(),
                                                   "--frames-from",
                                                   std::to_string(kEndFrames),
                                                   "--frames-every",
                                                   "1",
                                                   "--frames-limit",
                                                   "60",
                                                   "--dump-ram",
                                                   (dumps / "ram.bin").string(),
                                                   "--setting",
                                                   std::string("aspect=") + c.aspect,
                                                   "--setting",
                                                   std::string("menu_layout=") + c.layout});
    ASSERT_THAT(run.output, HasSubstr("the guest exited with code 246")) << run.output;
    const std::vector<std::string> frames = Dumps(dumps);
    ASSERT_GE(frames.size(), 3u);
    const std::string menu = frames[frames.size() - 3];
    const std::string model = (dumps / "model.png").string();
    const ks2test::ToolRun drawn =
        ks2test::RunTool({"/usr/bin/python3", kModel, "picture", (dumps / "ram.bin").string(),
                          c.aspect, c.layout, model});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.output;
    EXPECT_EQ(Differing(menu, model), 0) << menu;
    menus.push_back(menu);
  }
  // Extended, centred and 4:3 are three different pictures.
  ASSERT_EQ(menus.size(), 3u);
  EXPECT_GT(Differing(menus[0], menus[1]), 0);
  EXPECT_GT(Differing(menus[0], menus[2]), 0);
  EXPECT_GT(Differing(menus[1], menus[2]), 0);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ps2host
